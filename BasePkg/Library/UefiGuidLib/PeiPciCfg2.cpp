// The GUIDs that <Ppi/PciCfg2.h> declares.
#include <Ppi/PciCfg2.h>

constinit const EFI_GUID gEfiPciCfg2PpiGuid = EFI_PEI_PCI_CFG2_PPI_GUID;
