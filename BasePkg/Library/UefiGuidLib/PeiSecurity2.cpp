// The GUIDs that <Ppi/Security2.h> declares.
#include <Ppi/Security2.h>

constinit const EFI_GUID gEfiPeiSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;
