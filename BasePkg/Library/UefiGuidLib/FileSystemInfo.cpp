// The GUIDs that <Guid/FileSystemInfo.h> declares.
#include <Guid/FileSystemInfo.h>

constinit const EFI_GUID gEfiFileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
