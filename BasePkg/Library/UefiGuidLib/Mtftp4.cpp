// The GUIDs that <Protocol/Mtftp4.h> declares.
#include <Protocol/Mtftp4.h>

constinit const EFI_GUID gEfiMtftp4ServiceBindingProtocolGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
constinit const EFI_GUID gEfiMtftp4ProtocolGuid = EFI_MTFTP4_PROTOCOL_GUID;
