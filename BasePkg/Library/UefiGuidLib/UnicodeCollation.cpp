// The GUIDs that <Protocol/UnicodeCollation.h> declares.
#include <Protocol/UnicodeCollation.h>

// Defines both collation GUIDs; the second macro has its 2 after PROTOCOL, the variable before.
constinit const EFI_GUID gEfiUnicodeCollationProtocolGuid = EFI_UNICODE_COLLATION_PROTOCOL_GUID;
constinit const EFI_GUID gEfiUnicodeCollation2ProtocolGuid = EFI_UNICODE_COLLATION_PROTOCOL2_GUID;
