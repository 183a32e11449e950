// The GUIDs that <Protocol/ManagedNetwork.h> declares.
#include <Protocol/ManagedNetwork.h>

// Defines the managed network GUIDs: the service binding that creates children, and the protocol
// itself.
constinit const EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
constinit const EFI_GUID gEfiManagedNetworkProtocolGuid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
