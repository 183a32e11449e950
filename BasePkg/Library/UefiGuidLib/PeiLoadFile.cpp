// The GUIDs that <Ppi/LoadFile.h> declares.
#include <Ppi/LoadFile.h>

constinit const EFI_GUID gEfiPeiLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
