// The GUIDs that <Protocol/HiiConfigAccess.h> declares.
#include <Protocol/HiiConfigAccess.h>

constinit const EFI_GUID gEfiHiiConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
