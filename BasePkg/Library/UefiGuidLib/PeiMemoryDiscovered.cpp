// The GUIDs that <Ppi/MemoryDiscovered.h> declares.
#include <Ppi/MemoryDiscovered.h>

constinit const EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
