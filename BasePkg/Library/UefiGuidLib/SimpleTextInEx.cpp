// The GUIDs that <Protocol/SimpleTextInEx.h> declares.
#include <Protocol/SimpleTextInEx.h>

constinit const EFI_GUID gEfiSimpleTextInputExProtocolGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
