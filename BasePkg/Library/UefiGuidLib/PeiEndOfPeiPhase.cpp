// The GUIDs that <Ppi/EndOfPeiPhase.h> declares.
#include <Ppi/EndOfPeiPhase.h>

constinit const EFI_GUID gEfiEndOfPeiSignalPpiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
