// The runtime services table of this image.
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Null until the constructor runs, so nothing may use it earlier; it stays null when the system
// table is null.
EFI_RUNTIME_SERVICES *gRT = nullptr;

EFIAPI EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  ASSERT (gRT != ((void *) 0));
  return gRT != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
