// The MM access PPI: opens, closes and locks the regions of MM RAM (SMRAM)
// from the PEI phase, by the index of the region in its map.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_MM_ACCESS_PPI_GUID \
  { 0x268F33A9, 0xCCCD, 0x48BE, { 0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6 } }

extern const EFI_GUID gEfiPeiMmAccessPpiGuid;

// One region of MM RAM: where it lies for the processor and in physical
// memory, its size and its state bits.
struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
typedef EFI_MMRAM_DESCRIPTOR EFI_SMRAM_DESCRIPTOR;

typedef struct _EFI_PEI_MM_ACCESS_PPI EFI_PEI_MM_ACCESS_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_OPEN)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                            UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CLOSE)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                             UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_LOCK)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                            UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CAPABILITIES)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                                    UINTN *MmramMapSize, EFI_MMRAM_DESCRIPTOR *MmramMap);

struct _EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_OPEN Open;
  EFI_PEI_MM_CLOSE Close;
  EFI_PEI_MM_LOCK Lock;
  EFI_PEI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
