// The DXE loader of a QEMU boot, a PEI module. It installs the DXE loader
// PPI; when the foundation calls it at the end of the PEI phase, it writes
// the HOB list, the configuration values, the MTRRs, the processor count and
// the boot processor's feature-control register to the debug port, one fact a line in a stable text form that a test
// compares, and ends the run through QEMU's debug-exit device. The HOB
// lines are those of the host platform's DXE loader stand-in. On a resume
// from S3 it calls the S3 resume PPI after its text, in place of the DXE
// phase; for the S3 test (S3Sleep.h) a normal boot goes to sleep after it.
#include "S3Sleep.h"

#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HandOffReportLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/MpServices.h>
#include <Ppi/PcdToken.h>
#include <Ppi/S3Resume2.h>

namespace {

// QEMU's isa-debug-exit device: a write of V ends QEMU with status 2V + 1.
constexpr UINTN kDebugExitPort = 0x501;
constexpr UINT8 kDebugExitHandedOff = 0x10;
constexpr UINT8 kDebugExitFailed = 0x12;

constexpr UINT32 kFeatureControlMsr = 0x3A;

VOID PrintMtrrs() {
  if (!MtrrsSupported()) {
    DEBUG((DEBUG_INFO, "MTRRs: none\n"));
    return;
  }
  MTRR_SNAPSHOT Mtrrs;
  ReadAllMtrrs(&Mtrrs);
  DEBUG((DEBUG_INFO, "MTRRs: default type 0x%lX\n", Mtrrs.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG((DEBUG_INFO, "  fixed %u: 0x%016lX\n", (UINT32)Index, Mtrrs.Fixed.Mtrr[Index]));
  }
  UINT32 Count = VariableMtrrCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    DEBUG((DEBUG_INFO, "  variable %u: base 0x%016lX mask 0x%016lX\n", Index, Mtrrs.Variables.Mtrr[Index].Base,
           Mtrrs.Variables.Mtrr[Index].Mask));
  }
}

// The processor count, and the boot processor's feature-control register.
VOID PrintProcessors(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp))) {
    DEBUG((DEBUG_INFO, "processors: no MP services\n"));
  } else {
    UINTN Count = 0;
    UINTN Enabled = 0;
    EFI_STATUS Status = Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
    DEBUG((DEBUG_INFO, "processors: %u, %u enabled (%r)\n", (UINT32)Count, (UINT32)Enabled, Status));
  }
  DEBUG((DEBUG_INFO, "feature control: 0x%lX\n", MachineReadMsr(kFeatureControlMsr)));
}

EFIAPI EFI_STATUS DxeLoaderEntry(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_HOB_POINTERS HobList) {
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  DEBUG((DEBUG_INFO, "QemuDxeLoader: the end of the PEI phase\n"));
  ReportHobList(HobList.Raw);
  PCD_TOKEN_PPI *Pcd = nullptr;
  if (EFI_ERROR((*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd))) {
    DEBUG((DEBUG_INFO, "configuration values: no database\n"));
  } else {
    ReportConfigurationValues(Pcd);
  }
  PrintMtrrs();
  PrintProcessors(Services);
  DEBUG((DEBUG_INFO, "QemuDxeLoader: done\n"));
  UINT8 Code = kDebugExitHandedOff;
  if (HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI *S3Resume = nullptr;
    if (EFI_ERROR((*Services)->LocatePpi(Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&S3Resume))) {
      DEBUG((DEBUG_ERROR, "QemuDxeLoader: a resume from S3 without the S3 resume PPI\n"));
    } else {
      DEBUG((DEBUG_INFO, "QemuDxeLoader: resuming from S3\n"));
      S3Resume->S3RestoreConfig2(S3Resume);
      DEBUG((DEBUG_ERROR, "QemuDxeLoader: the S3 resume PPI came back\n"));
    }
    Code = kDebugExitFailed;
  } else if (S3TestRequested()) {
    SleepToS3(HobList);
    Code = kDebugExitFailed;
  }
  WritePort8(kDebugExitPort, Code);
  // Without the device the machine stops here.
  for (;;) {
    HaltCpu();
  }
}

constinit EFI_DXE_IPL_PPI mDxeLoader = {DxeLoaderEntry};
constinit EFI_PEI_PPI_DESCRIPTOR mDxeLoaderDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiDxeIplPpiGuid, &mDxeLoader};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &mDxeLoaderDescriptor);
}
