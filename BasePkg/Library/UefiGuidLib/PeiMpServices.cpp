// The GUIDs that <Ppi/MpServices.h> declares.
#include <Ppi/MpServices.h>

constinit const EFI_GUID gEfiPeiMpServicesPpiGuid = EFI_PEI_MP_SERVICES_PPI_GUID;
