// The GUIDs that <Protocol/DriverDiagnostics2.h> declares.
#include <Protocol/DriverDiagnostics2.h>

constinit const EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;
