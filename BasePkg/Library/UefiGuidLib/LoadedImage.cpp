// The GUIDs that <Protocol/LoadedImage.h> declares.
#include <Protocol/LoadedImage.h>

constinit const EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constinit const EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
