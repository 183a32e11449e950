// The GUIDs that <Protocol/Ip6Config.h> declares.
#include <Protocol/Ip6Config.h>

constinit const EFI_GUID gEfiIp6ConfigProtocolGuid = EFI_IP6_CONFIG_PROTOCOL_GUID;
