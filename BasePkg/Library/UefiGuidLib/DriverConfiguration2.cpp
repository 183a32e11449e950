// The GUIDs that <Protocol/DriverConfiguration2.h> declares.
#include <Protocol/DriverConfiguration2.h>

constinit const EFI_GUID gEfiDriverConfiguration2ProtocolGuid = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;
