// The GUIDs that <Protocol/HiiConfigRouting.h> declares.
#include <Protocol/HiiConfigRouting.h>

constinit const EFI_GUID gEfiHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
