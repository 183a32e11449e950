// The GUIDs that <Guid/StatusCodeDataTypeId.h> declares.
#include <Guid/StatusCodeDataTypeId.h>

constinit const EFI_GUID gEfiStatusCodeSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
