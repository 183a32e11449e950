// The GUIDs that <Protocol/ComponentName2.h> declares.
#include <Protocol/ComponentName2.h>

constinit const EFI_GUID gEfiComponentName2ProtocolGuid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
