// The GUIDs that <Protocol/Ip4.h> declares.
#include <Protocol/Ip4.h>

constinit const EFI_GUID gEfiIp4ServiceBindingProtocolGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
constinit const EFI_GUID gEfiIp4ProtocolGuid = EFI_IP4_PROTOCOL_GUID;
