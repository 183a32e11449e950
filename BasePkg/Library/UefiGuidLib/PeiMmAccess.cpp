// The GUIDs that <Ppi/MmAccess.h> declares.
#include <Ppi/MmAccess.h>

constinit const EFI_GUID gEfiPeiMmAccessPpiGuid = EFI_PEI_MM_ACCESS_PPI_GUID;
