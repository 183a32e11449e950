// The GUIDs that <Protocol/Decompress.h> declares.
#include <Protocol/Decompress.h>

constinit const EFI_GUID gEfiDecompressProtocolGuid = EFI_DECOMPRESS_PROTOCOL_GUID;
