// The GUIDs that <Guid/SmBios.h> declares.
#include <Guid/SmBios.h>

constinit const EFI_GUID gEfiSmbiosTableGuid = SMBIOS_TABLE_GUID;
constinit const EFI_GUID gEfiSmbios3TableGuid = SMBIOS3_TABLE_GUID;
