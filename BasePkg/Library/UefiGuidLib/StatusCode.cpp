// The GUIDs that <Protocol/StatusCode.h> declares.
#include <Protocol/StatusCode.h>

constinit const EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
