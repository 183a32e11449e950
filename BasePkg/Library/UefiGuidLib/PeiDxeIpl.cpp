// The GUIDs that <Ppi/DxeIpl.h> declares.
#include <Ppi/DxeIpl.h>

constinit const EFI_GUID gEfiDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;
