// The GUIDs that <Ppi/CpuIo.h> declares.
#include <Ppi/CpuIo.h>

constinit const EFI_GUID gEfiPeiCpuIoPpiInstalledGuid = EFI_PEI_CPU_IO_PPI_INSTALLED_GUID;
