// A test application whose library constructors find the services tables,
// the device path utilities, the DXE services table, the ACPI timer (through
// the configuration database) and the HOB list before its entry function
// runs. The entry function writes what it found to the
// debug port, one line each, with its file GUID and print buffer size, and
// reads the host bridge's device ID through the configuration-value
// library; the probe libraries' constructors and destructors mark where
// they ran.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

const CHAR8 *Found(const VOID *Pointer) { return Pointer != nullptr ? "found" : "missing"; }

}  // namespace

EFIAPI EFI_STATUS StartupProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "entry: image handle %a, system table %a\n", ImageHandle == gImageHandle ? "kept" : "lost",
          SystemTable == gST ? "kept" : "lost"));
  DEBUG ((DEBUG_INFO, "gBS %a, gRT %a, gDS %a\n", Found(gBS), Found(gRT), Found(gDS)));
  DEBUG ((DEBUG_INFO, "device path utilities %a, HOB list %a\n", Found(mDevicePathLibDevicePathUtilities),
          Found(mHobList)));
  DEBUG ((DEBUG_INFO, "file %g, print buffer %d bytes\n", &gImageFileGuid, (UINT32)gConsolePrintBufferSize));
  DEBUG ((DEBUG_INFO, "host bridge 0x%04x\n", PcdGet16ByToken(2)));
  return EFI_SUCCESS;
}
