// The GUIDs that <Ppi/StatusCode.h> declares.
#include <Ppi/StatusCode.h>

constinit const EFI_GUID gEfiPeiStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
