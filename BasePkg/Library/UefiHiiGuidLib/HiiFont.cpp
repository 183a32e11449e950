// The GUIDs that <Protocol/HiiFont.h> declares.
#include <Protocol/HiiFont.h>

constinit const EFI_GUID gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;
