// The GUIDs that <Protocol/HiiImage.h> declares.
#include <Protocol/HiiImage.h>

constinit const EFI_GUID gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;
