// A test driver with an unload function: its entry and its unload mark on
// the debug port, around its libraries' constructors and destructors.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFIAPI EFI_STATUS DriverProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "driver entry\n"));
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS DriverProbeUnload(EFI_HANDLE ImageHandle) {
  DEBUG ((DEBUG_INFO, "driver unload\n"));
  return EFI_SUCCESS;
}
