// The GUIDs that <Protocol/HiiPackageList.h> declares.
#include <Protocol/HiiPackageList.h>

constinit const EFI_GUID gEfiHiiPackageListProtocolGuid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
