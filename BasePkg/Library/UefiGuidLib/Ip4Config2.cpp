// The GUIDs that <Protocol/Ip4Config2.h> declares.
#include <Protocol/Ip4Config2.h>

constinit const EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
