// The GUIDs that <Protocol/HiiDatabase.h> declares.
#include <Protocol/HiiDatabase.h>

constinit const EFI_GUID gEfiHiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
