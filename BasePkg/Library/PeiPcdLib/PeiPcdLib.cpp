// Configuration values through PCD_TOKEN_PPI, located on every access.
#include <Library/DebugLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiServicesLib.h>

// Hands each set to the PPI and returns the PPI's status unchanged. A failed look-up asserts in
// LocatePcdPpi, which then gives null, and both setters turn that null into EFI_NOT_FOUND instead
// of calling through it.
EFIAPI PCD_TOKEN_PPI *LocatePcdPpi() {
  PCD_TOKEN_PPI *Pcd = nullptr;
  EFI_STATUS Status = PeiCallLocatePpi(&gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd);
  ASSERT_EFI_ERROR(Status);
  return EFI_ERROR(Status) ? nullptr : Pcd;
}

EFIAPI EFI_STATUS PcdSet64ByToken(UINTN TokenNumber, UINT64 Value) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->Set64(TokenNumber, Value) : EFI_NOT_FOUND;
}

EFIAPI EFI_STATUS PcdSetBoolByToken(UINTN TokenNumber, BOOLEAN Value) {
  PCD_TOKEN_PPI *Pcd = LocatePcdPpi();
  return Pcd != nullptr ? Pcd->SetBool(TokenNumber, Value) : EFI_NOT_FOUND;
}
