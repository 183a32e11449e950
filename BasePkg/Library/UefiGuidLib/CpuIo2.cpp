// The GUIDs that <Protocol/CpuIo2.h> declares.
#include <Protocol/CpuIo2.h>

constinit const EFI_GUID gEfiCpuIo2ProtocolGuid = EFI_CPU_IO2_PROTOCOL_GUID;
