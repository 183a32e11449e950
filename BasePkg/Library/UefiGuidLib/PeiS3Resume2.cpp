// The GUIDs that <Ppi/S3Resume2.h> declares.
#include <Ppi/S3Resume2.h>

constinit const EFI_GUID gEfiPeiS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
