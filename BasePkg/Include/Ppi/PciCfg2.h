// PCI configuration access as a PPI, one per segment; the services table
// points at the one of segment 0.
#pragma once

#include <Pi/PiPeiCis.h>

// Gives access to the configuration space of one PCI segment, named by Segment. Read and Write
// carry a value through Buffer, while Modify takes pointers to the bits to set and to clear and
// does the read-modify-write in one call.
#define EFI_PEI_PCI_CFG2_PPI_GUID \
  { 0x057A449A, 0x1FDC, 0x4C06, { 0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92 } }

extern const EFI_GUID gEfiPciCfg2PpiGuid;

typedef enum : UINT32 {
  // The value is the base-2 logarithm of the access size: 1 << 2 gives 4 bytes for
  // EfiPeiPciCfgWidthUint32.
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  EfiPeiPciCfgWidthMaximum
} EFI_PEI_PCI_CFG_PPI_WIDTH;

typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    VOID *SetBits, VOID *ClearBits);

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  UINT16                  Segment;
};

// Three 8-byte pointers make 24 bytes, and the 2-byte Segment is padded to 8.
static_assert(sizeof(EFI_PEI_PCI_CFG2_PPI) == 32, "PCI configuration PPI");
