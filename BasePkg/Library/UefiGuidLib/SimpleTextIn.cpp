// The GUIDs that <Protocol/SimpleTextIn.h> declares.
#include <Protocol/SimpleTextIn.h>

constinit const EFI_GUID gEfiSimpleTextInProtocolGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
