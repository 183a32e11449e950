// The GUIDs that <Protocol/HiiString.h> declares.
#include <Protocol/HiiString.h>

constinit const EFI_GUID gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;
