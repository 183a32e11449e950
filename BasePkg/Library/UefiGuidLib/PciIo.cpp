// The GUIDs that <Protocol/PciIo.h> declares.
#include <Protocol/PciIo.h>

constinit const EFI_GUID gEfiPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;
