// The GUIDs that <Protocol/DriverConfiguration.h> declares.
#include <Protocol/DriverConfiguration.h>

constinit const EFI_GUID gEfiDriverConfigurationProtocolGuid = EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID;
