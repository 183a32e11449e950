// The DXE loader: called at the end of the PEI phase with the HOB list; it
// starts the DXE phase and does not return.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_DXE_IPL_PPI_GUID \
  { 0x0AE8CE5D, 0xE448, 0x4437, { 0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31 } }

extern const EFI_GUID gEfiDxeIplPpiGuid;

typedef struct _EFI_DXE_IPL_PPI EFI_DXE_IPL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_DXE_IPL_ENTRY)(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                              EFI_PEI_HOB_POINTERS HobList);

struct _EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};
