// The GUIDs that <Protocol/SimpleNetwork.h> declares.
#include <Protocol/SimpleNetwork.h>

constinit const EFI_GUID gEfiSimpleNetworkProtocolGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
