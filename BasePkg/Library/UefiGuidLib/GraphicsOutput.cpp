// The GUIDs that <Protocol/GraphicsOutput.h> declares.
#include <Protocol/GraphicsOutput.h>

constinit const EFI_GUID gEfiGraphicsOutputProtocolGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
