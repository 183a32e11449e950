// The GUIDs that <Ppi/Reset.h> declares.
#include <Ppi/Reset.h>

constinit const EFI_GUID gEfiPeiResetPpiGuid = EFI_PEI_RESET_PPI_GUID;
