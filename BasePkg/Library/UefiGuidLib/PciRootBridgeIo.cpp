// The GUIDs that <Protocol/PciRootBridgeIo.h> declares.
#include <Protocol/PciRootBridgeIo.h>

constinit const EFI_GUID gEfiPciRootBridgeIoProtocolGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
