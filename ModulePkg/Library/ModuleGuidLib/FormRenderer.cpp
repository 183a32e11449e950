// The GUID that <Protocol/FormRenderer.h> declares; compiling the header
// here checks its record layout in both flavours.
#include <Protocol/FormRenderer.h>

constinit const EFI_GUID gFormRendererProtocolGuid = FORM_RENDERER_PROTOCOL_GUID;
