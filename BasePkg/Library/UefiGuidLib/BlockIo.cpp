// The GUIDs that <Protocol/BlockIo.h> declares.
#include <Protocol/BlockIo.h>

constinit const EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
