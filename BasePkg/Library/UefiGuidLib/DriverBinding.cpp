// The GUIDs that <Protocol/DriverBinding.h> declares.
#include <Protocol/DriverBinding.h>

constinit const EFI_GUID gEfiDriverBindingProtocolGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
