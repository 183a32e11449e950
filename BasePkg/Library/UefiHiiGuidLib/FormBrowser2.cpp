// The GUIDs that <Protocol/FormBrowser2.h> declares.
#include <Protocol/FormBrowser2.h>

constinit const EFI_GUID gEfiFormBrowser2ProtocolGuid = EFI_FORM_BROWSER2_PROTOCOL_GUID;
