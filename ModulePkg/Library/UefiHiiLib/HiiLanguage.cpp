// The languages of a package list.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

EFIAPI CHAR8 *GetHiiLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  if (HiiHandle == nullptr) {
    return nullptr;
  }
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = HiiStringService->GetLanguages(HiiStringService, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One byte more than asked, so that the list is terminated whatever the
  // service wrote.
  auto *Languages = static_cast<CHAR8 *>(AllocateClearedPool(Size + 1));
  if (Languages == nullptr) {
    return nullptr;
  }
  Status = HiiStringService->GetLanguages(HiiStringService, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    ReleasePool(Languages);
    return nullptr;
  }
  return Languages;
}
