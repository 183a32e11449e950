// The GUIDs that <Guid/DxeServices.h> declares.
#include <Guid/DxeServices.h>

constinit const EFI_GUID gEfiDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
