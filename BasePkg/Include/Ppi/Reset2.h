// Resets the platform with a reset type, a status and optional data.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RESET2_PPI_GUID \
  { 0x6CC45765, 0xCCE4, 0x42FD, { 0xBC, 0x56, 0x01, 0x1A, 0xAA, 0xC6, 0xC9, 0xA8 } }

extern const EFI_GUID gEfiPeiReset2PpiGuid;

typedef struct {
  EFI_PEI_RESET2_SYSTEM ResetSystem;
} EFI_PEI_RESET2_PPI;
