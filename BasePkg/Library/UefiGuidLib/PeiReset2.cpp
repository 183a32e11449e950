// The GUIDs that <Ppi/Reset2.h> declares.
#include <Ppi/Reset2.h>

constinit const EFI_GUID gEfiPeiReset2PpiGuid = EFI_PEI_RESET2_PPI_GUID;
