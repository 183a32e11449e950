// The GUIDs that <Ppi/Decompress.h> declares.
#include <Ppi/Decompress.h>

constinit const EFI_GUID gEfiPeiDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
