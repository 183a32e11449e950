// The GUIDs that <Protocol/DevicePathUtilities.h> declares.
#include <Protocol/DevicePathUtilities.h>

constinit const EFI_GUID gEfiDevicePathUtilitiesProtocolGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
