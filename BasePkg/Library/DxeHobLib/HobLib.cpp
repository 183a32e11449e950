// The HOB list, from the system configuration table.
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

VOID *mHobList = nullptr;

namespace {

// Looks the list up in the configuration table; its absence is asserted.
EFI_STATUS FindHobList() {
  EFI_STATUS Status = FindConfigurationTable(&gEfiHobListGuid, &mHobList);
  ASSERT_EFI_ERROR (Status);
  ASSERT (mHobList != ((void *) 0));
  if (!EFI_ERROR (Status) && mHobList == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

}  // namespace

EFIAPI VOID *GetHobListPointer() {
  if (mHobList == nullptr) {
    FindHobList();
  }
  return mHobList;
}

EFIAPI EFI_STATUS DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return mHobList != nullptr ? EFI_SUCCESS : FindHobList();
}
