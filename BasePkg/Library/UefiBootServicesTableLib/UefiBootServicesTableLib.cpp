// The image handle, system table and boot services table of this image.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;

EFIAPI EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT (gImageHandle != ((void *) 0));
  gST = SystemTable;
  ASSERT (gST != ((void *) 0));
  // Without a system table there are no boot services to take.
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  ASSERT (gBS != ((void *) 0));
  if (gImageHandle == nullptr || gST == nullptr || gBS == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
