// The GUIDs that <Protocol/SimplePointer.h> declares.
#include <Protocol/SimplePointer.h>

constinit const EFI_GUID gEfiSimplePointerProtocolGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
