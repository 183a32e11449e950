// The services that forward to other PPIs (status codes, reset), the stub
// CPU I/O and PCI configuration PPIs, RegisterForShadow, and the way from a
// services pointer to the instance.
#include "PeiMain.h"

#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/CpuIo.h>
#include <Ppi/PciCfg2.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/StatusCode.h>

// PeiServices must be the address of the ServicesPointer field inside the instance, because the
// instance is found by subtracting that field's offset. The address of a copy of the pointer would
// not lead back to it.
PEI_FOUNDATION_INSTANCE *InstanceFromServices(const EFI_PEI_SERVICES **PeiServices) {
  auto *Private = BASE_CR(PeiServices, PEI_FOUNDATION_INSTANCE, ServicesPointer);
  // Detects a pointer that does not come from an instance. Should the assertion report return, the
  // pointer is still handed to the caller.
  if (Private->Signature != PEI_FOUNDATION_SIGNATURE) {
    ReportAssertFailure(__FILE__, __LINE__, "CR has Bad Signature");
  }
  return Private;
}

// The PPI is looked up on each call, so codes reach a handler as soon as one is installed; before
// that the caller gets EFI_NOT_AVAILABLE_YET.
EFIAPI EFI_STATUS PeiReportStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_PROGRESS_CODE_PPI *StatusCodePpi = nullptr;
  if (EFI_ERROR(PeiLocatePpiService(PeiServices, &gEfiPeiStatusCodePpiGuid, 0, nullptr, (VOID **)&StatusCodePpi))) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return StatusCodePpi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

EFIAPI EFI_STATUS PeiResetSystem(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RESET_PPI *ResetPpi = nullptr;
  if (!EFI_ERROR(PeiLocatePpiService(PeiServices, &gEfiPeiResetPpiGuid, 0, nullptr, (VOID **)&ResetPpi))) {
    // If the PPI's reset returns, its status goes to the caller unchanged.
    return ResetPpi->ResetSystem(PeiServices);
  }
  ReportPeimStatusCode(EFI_ERROR_CODE, kPeiNoResetPpi);
  return EFI_NOT_AVAILABLE_YET;
}

// This service has neither a services parameter nor a result, so the pointer is loaded here, and a
// missing PPI shows only in the reported status code.
EFIAPI VOID PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  EFI_PEI_RESET2_PPI *Reset2Ppi = nullptr;
  if (!EFI_ERROR(PeiLocatePpiService(PeiServices, &gEfiPeiReset2PpiGuid, 0, nullptr, (VOID **)&Reset2Ppi))) {
    Reset2Ppi->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
    return;
  }
  ReportPeimStatusCode(EFI_ERROR_CODE, kPeiNoResetPpi);
}

EFIAPI EFI_STATUS PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(LoadPeiServicesPointer());
  // Only the module now being dispatched may register, and the state below is found through the
  // current volume and module indexes, which must therefore still describe that module.
  if (FileHandle == nullptr || FileHandle != Private->CurrentModuleFile) {
    return EFI_NOT_FOUND;
  }
  UINT8 *State = &Private->Fv[Private->CurrentVolumeIndex].PeimState[Private->CurrentModuleIndex];
  // Relies on the numeric order of the states: registering twice, or from any later state, is
  // refused, so a state never moves back.
  if (*State >= PEIM_STATE_REGISTER_FOR_SHADOW) {
    return EFI_ALREADY_STARTED;
  }
  *State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}

//
// The CPU I/O and PCI configuration stubs: nothing to reach until a platform
// module installs the real ones.
//
namespace {

// One function serves the read and write slots of both access pairs, as their signatures agree.
EFIAPI EFI_STATUS CpuIoAccessStub(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, EFI_PEI_CPU_IO_PPI_WIDTH,
                                  UINT64, UINTN, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}
// A read by value has no way to report failure, so it yields 0 at every width.
template <typename T>
EFIAPI T CpuIoReadStub(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) {
  return 0;
}
// Writes are dropped without notice.
template <typename T>
EFIAPI VOID CpuIoWriteStub(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, T) {}

EFIAPI EFI_STATUS PciCfgAccessStub(const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                   UINT64, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}
// Separate from PciCfgAccessStub because modify takes two data pointers.
EFIAPI EFI_STATUS PciCfgModifyStub(const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                   UINT64, VOID *, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}

}  // namespace

// The entries are matched by position. Both groups of eight have the same function types, so the
// compiler would not notice if they changed places.
constinit EFI_PEI_CPU_IO_PPI gPeiCpuIoStub = {
    {CpuIoAccessStub, CpuIoAccessStub},
    {CpuIoAccessStub, CpuIoAccessStub},
    CpuIoReadStub<UINT8>,
    CpuIoReadStub<UINT16>,
    CpuIoReadStub<UINT32>,
    CpuIoReadStub<UINT64>,
    CpuIoWriteStub<UINT8>,
    CpuIoWriteStub<UINT16>,
    CpuIoWriteStub<UINT32>,
    CpuIoWriteStub<UINT64>,
    CpuIoReadStub<UINT8>,
    CpuIoReadStub<UINT16>,
    CpuIoReadStub<UINT32>,
    CpuIoReadStub<UINT64>,
    CpuIoWriteStub<UINT8>,
    CpuIoWriteStub<UINT16>,
    CpuIoWriteStub<UINT32>,
    CpuIoWriteStub<UINT64>,
};

// The final 0 is the PCI segment number.
constinit EFI_PEI_PCI_CFG2_PPI gPeiPciCfgStub = {PciCfgAccessStub, PciCfgAccessStub, PciCfgModifyStub, 0};
