// The GUIDs that <Ppi/TemporaryRamSupport.h> declares.
#include <Ppi/TemporaryRamSupport.h>

constinit const EFI_GUID gEfiTemporaryRamSupportPpiGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
