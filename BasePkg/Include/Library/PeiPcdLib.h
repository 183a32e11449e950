// Configuration values by local token number in the PEI phase, through
// PCD_TOKEN_PPI (located on every access).
#pragma once

#include <PiPei.h>
#include <Ppi/PcdToken.h>

// The PPI; its absence is an assertion (and NULL).
EFIAPI PCD_TOKEN_PPI *LocatePcdPpi();

// Without the PPI the reads give 0 and the writes EFI_NOT_FOUND.
inline UINT32 PcdGet32ByToken(UINTN TokenNumber) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->Get32(TokenNumber) : 0;
}
inline UINT64 PcdGet64ByToken(UINTN TokenNumber) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->Get64(TokenNumber) : 0;
}
inline EFI_STATUS PcdSet16ByToken(UINTN TokenNumber, UINT16 Value) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->Set16(TokenNumber, Value) : EFI_NOT_FOUND;
}
inline EFI_STATUS PcdSet32ByToken(UINTN TokenNumber, UINT32 Value) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->Set32(TokenNumber, Value) : EFI_NOT_FOUND;
}
EFIAPI EFI_STATUS PcdSet64ByToken(UINTN TokenNumber, UINT64 Value);
EFIAPI EFI_STATUS PcdSetBoolByToken(UINTN TokenNumber, BOOLEAN Value);
