// The GUIDs that <Protocol/DevicePathFromText.h> declares.
#include <Protocol/DevicePathFromText.h>

constinit const EFI_GUID gEfiDevicePathFromTextProtocolGuid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
