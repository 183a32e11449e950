// The GUIDs that <Ppi/TemporaryRamDone.h> declares.
#include <Ppi/TemporaryRamDone.h>

constinit const EFI_GUID gEfiTemporaryRamDonePpiGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;
