// A test PEI module: reports itself on the debug port and installs the probe
// PPI that the second probe waits for.
#include "PeiBootProbe.h"

#include <Library/DebugLib.h>

namespace {

constinit const EFI_GUID mProbePpiGuid = PEI_BOOT_PROBE_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR mProbePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &mProbePpiGuid, nullptr};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "PeiBootProbeA: installs the probe PPI\n"));
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &mProbePpi);
  DEBUG((DEBUG_INFO, "PeiBootProbeA: returns\n"));
  return Status;
}
