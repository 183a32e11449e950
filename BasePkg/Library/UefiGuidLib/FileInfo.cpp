// The GUIDs that <Guid/FileInfo.h> declares.
#include <Guid/FileInfo.h>

constinit const EFI_GUID gEfiFileInfoGuid = EFI_FILE_INFO_ID;
