// Configuration values through the configuration database's protocol.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Forwards reads and writes by token number to the protocol, which all but the last setter find
// through the pointer kept in mPcd. Without the protocol, reads give 0 or FALSE, which a caller
// cannot tell from a stored value, and sets give EFI_NOT_FOUND.
PCD_TOKEN_PROTOCOL *mPcd = nullptr;

EFIAPI PCD_TOKEN_PROTOCOL *LocatePcdService() {
  if (mPcd == nullptr) {
    EFI_STATUS Status =
        gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, (VOID **)&mPcd);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      // Null again, so that the next call retries the lookup instead of using whatever a failed
      // one left.
      mPcd = nullptr;
    }
    ASSERT (mPcd != ((void *) 0));
  }
  return mPcd;
}

EFIAPI UINT16 PcdGet16ByToken(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Get16(TokenNumber) : 0;
}

EFIAPI UINT32 LibPcdGet32(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Get32(TokenNumber) : 0;
}

EFIAPI BOOLEAN PcdGetBoolByToken(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->GetBool(TokenNumber) : FALSE;
}

EFIAPI EFI_STATUS PcdSet32ByToken(UINTN TokenNumber, UINT32 Value) {
  PCD_TOKEN_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Set32(TokenNumber, Value) : EFI_NOT_FOUND;
}

EFIAPI EFI_STATUS PcdSet32ByTokenWithStatus(UINTN TokenNumber, UINT32 Value) {
  // A local pointer: this setter looks the protocol up on every call and neither reads nor fills
  // mPcd.
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, (VOID **)&Pcd);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status) || Pcd == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Pcd->Set32(TokenNumber, Value);
}
