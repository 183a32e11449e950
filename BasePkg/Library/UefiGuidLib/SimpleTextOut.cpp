// The GUIDs that <Protocol/SimpleTextOut.h> declares.
#include <Protocol/SimpleTextOut.h>

constinit const EFI_GUID gEfiSimpleTextOutProtocolGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
