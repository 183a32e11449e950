// The GUIDs that <Protocol/Smbios.h> declares.
#include <Protocol/Smbios.h>

constinit const EFI_GUID gEfiSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
