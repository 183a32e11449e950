// The PI configuration-value PPI: values by token space and number.
#pragma once

#include <Pi/PiPcd.h>
#include <Pi/PiPeiCis.h>

#define EFI_PEI_PCD_PPI_GUID \
  { 0x01F34D25, 0x4DE2, 0x23AD, { 0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1 } }

inline constexpr EFI_GUID gEfiPeiPcdPpiGuid = EFI_PEI_PCD_PPI_GUID;

typedef EFI_PCD_MEMBERS EFI_PEI_PCD_PPI;
