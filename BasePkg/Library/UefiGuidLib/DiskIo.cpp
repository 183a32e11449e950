// The GUIDs that <Protocol/DiskIo.h> declares.
#include <Protocol/DiskIo.h>

constinit const EFI_GUID gEfiDiskIoProtocolGuid = EFI_DISK_IO_PROTOCOL_GUID;
