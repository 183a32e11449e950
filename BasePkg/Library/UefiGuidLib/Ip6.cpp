// The GUIDs that <Protocol/Ip6.h> declares.
#include <Protocol/Ip6.h>

constinit const EFI_GUID gEfiIp6ServiceBindingProtocolGuid = EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID;
constinit const EFI_GUID gEfiIp6ProtocolGuid = EFI_IP6_PROTOCOL_GUID;
