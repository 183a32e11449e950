// The PI configuration-value info PPI: a token's type, size and name.
#pragma once

#include <Pi/PiPcd.h>
#include <Pi/PiPeiCis.h>

#define EFI_GET_PCD_INFO_PPI_GUID \
  { 0xA60C6B59, 0xE459, 0x425D, { 0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81 } }

inline constexpr EFI_GUID gEfiGetPcdInfoPpiGuid = EFI_GET_PCD_INFO_PPI_GUID;

typedef EFI_GET_PCD_INFO_MEMBERS EFI_GET_PCD_INFO_PPI;
