// The GUIDs that <Guid/FirmwareFileSystem2.h> declares.
#include <Guid/FirmwareFileSystem2.h>

constinit const EFI_GUID gEfiFirmwareFileSystem2Guid   = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constinit const EFI_GUID gEfiFirmwareVolumeTopFileGuid = EFI_FFS_VOLUME_TOP_FILE_GUID;
