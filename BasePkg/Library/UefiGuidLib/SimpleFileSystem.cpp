// The GUIDs that <Protocol/SimpleFileSystem.h> declares.
#include <Protocol/SimpleFileSystem.h>

constinit const EFI_GUID gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
