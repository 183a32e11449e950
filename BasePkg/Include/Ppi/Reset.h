// Resets the platform (the older form, without a reset type).
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RESET_PPI_GUID \
  { 0xEF398D58, 0x9DFD, 0x4103, { 0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F } }

extern const EFI_GUID gEfiPeiResetPpiGuid;

typedef struct {
  EFI_PEI_RESET_SYSTEM ResetSystem;
} EFI_PEI_RESET_PPI;
