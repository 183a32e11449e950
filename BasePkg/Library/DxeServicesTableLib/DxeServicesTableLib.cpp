// The PI DXE services table of this image.
#include <Guid/DxeServices.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiLib.h>

// Null until the constructor fills it from the configuration table, so users must run after that;
// a lookup that succeeds with a null table becomes EFI_NOT_FOUND.
EFI_DXE_SERVICES *gDS = nullptr;

EFIAPI EFI_STATUS DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = FindConfigurationTable(&gEfiDxeServicesTableGuid, (VOID **)&gDS);
  ASSERT_EFI_ERROR (Status);
  ASSERT (gDS != ((void *) 0));
  if (!EFI_ERROR (Status) && gDS == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}
