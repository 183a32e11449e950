// A test PEI module that asks, in one list, for a callback and a dispatch
// notification on the probe PPI: the callback runs inside the InstallPpi or
// NotifyPpi call that meets the PPI, the dispatch notification only between
// two modules.
#include "PeiBootProbe.h"

#include <Library/DebugLib.h>

namespace {

constinit const EFI_GUID mProbePpiGuid = PEI_BOOT_PROBE_PPI_GUID;

EFIAPI EFI_STATUS OnCallback(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  DEBUG((DEBUG_INFO, "PeiBootNotify: callback notification\n"));
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS OnDispatch(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  DEBUG((DEBUG_INFO, "PeiBootNotify: dispatch notification\n"));
  return EFI_SUCCESS;
}

constinit EFI_PEI_NOTIFY_DESCRIPTOR mNotify[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &mProbePpiGuid, OnDispatch},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mProbePpiGuid, OnCallback}};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "PeiBootNotify: asks for both notifications\n"));
  EFI_STATUS Status = (*PeiServices)->NotifyPpi(PeiServices, mNotify);
  DEBUG((DEBUG_INFO, "PeiBootNotify: returns\n"));
  return Status;
}
