// The GUIDs that <Protocol/ComponentName.h> declares.
#include <Protocol/ComponentName.h>

constinit const EFI_GUID gEfiComponentNameProtocolGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
