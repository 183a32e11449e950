// The GUIDs that <Protocol/SerialIo.h> declares.
#include <Protocol/SerialIo.h>

constinit const EFI_GUID gEfiSerialIoProtocolGuid = EFI_SERIAL_IO_PROTOCOL_GUID;
