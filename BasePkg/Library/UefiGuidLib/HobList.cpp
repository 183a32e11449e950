// The GUIDs that <Guid/HobList.h> declares.
#include <Guid/HobList.h>

constinit const EFI_GUID gEfiHobListGuid = HOB_LIST_GUID;
