// A test PEI module that runs only once the probe PPI is installed (its
// dependency expression says so); it finds the PPI and builds a GUID HOB.
#include "PeiBootProbe.h"

#include <Library/DebugLib.h>

namespace {

constinit const EFI_GUID mProbePpiGuid = PEI_BOOT_PROBE_PPI_GUID;

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &mProbePpiGuid, 0, nullptr, nullptr);
  DEBUG((DEBUG_INFO, "PeiBootProbeB: the probe PPI is %a\n", EFI_ERROR(Status) ? "missing" : "there"));
  EFI_HOB_GUID_TYPE *Hob = nullptr;
  Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 4,
                                     (VOID **)&Hob);
  if (!EFI_ERROR(Status)) {
    Hob->Name = mProbePpiGuid;
  }
  return Status;
}
