// The GUIDs that <Protocol/DevicePath.h> declares.
#include <Protocol/DevicePath.h>

constinit const EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
