// The GUIDs that <Protocol/DevicePathToText.h> declares.
#include <Protocol/DevicePathToText.h>

constinit const EFI_GUID gEfiDevicePathToTextProtocolGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
