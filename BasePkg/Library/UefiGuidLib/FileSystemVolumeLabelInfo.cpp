// The GUIDs that <Guid/FileSystemVolumeLabelInfo.h> declares.
#include <Guid/FileSystemVolumeLabelInfo.h>

constinit const EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;
