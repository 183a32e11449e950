// Offered by a reset-vector stage that must give temporary RAM back once
// the PEI foundation no longer uses it.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID \
  { 0xCEAB683C, 0xEC56, 0x4A2D, { 0xA9, 0x06, 0x40, 0x53, 0xFA, 0x4E, 0x9C, 0x16 } }

extern const EFI_GUID gEfiTemporaryRamDonePpiGuid;

typedef EFI_STATUS(EFIAPI *EFI_PEI_TEMPORARY_RAM_DONE)();

typedef struct {
  EFI_PEI_TEMPORARY_RAM_DONE TemporaryRamDone;
} EFI_PEI_TEMPORARY_RAM_DONE_PPI;
