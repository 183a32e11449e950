// The GUIDs that <Protocol/DriverDiagnostics.h> declares.
#include <Protocol/DriverDiagnostics.h>

constinit const EFI_GUID gEfiDriverDiagnosticsProtocolGuid = EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID;
