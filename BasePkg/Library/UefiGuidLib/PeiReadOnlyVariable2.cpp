// The GUIDs that <Ppi/ReadOnlyVariable2.h> declares.
#include <Ppi/ReadOnlyVariable2.h>

constinit const EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
