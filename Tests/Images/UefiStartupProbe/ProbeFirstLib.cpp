// The first library of the probe images: its constructor and destructor
// mark on the debug port when they run.
#include <Library/DebugLib.h>
#include <Uefi.h>

EFIAPI EFI_STATUS StartupProbeFirstConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "first library constructor\n"));
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS StartupProbeFirstDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "first library destructor\n"));
  return EFI_SUCCESS;
}
