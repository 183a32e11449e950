// The GUIDs that <Guid/FirmwareFileSystem3.h> declares.
#include <Guid/FirmwareFileSystem3.h>

constinit const EFI_GUID gEfiFirmwareFileSystem3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
