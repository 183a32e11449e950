// A test PEI module that takes the platform module's part in the processor
// count until that module is in the boot volume: the configuration device's
// processor count (on a machine without the device, as the host platform's,
// the count of CPUID's topology) becomes configuration value 13 and the time
// limit of the first count (value 14) is lifted, so that the CPU module
// waits for every processor the machine has, however slowly an emulator
// starts them.
#include "../FwCfgProbe.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Ppi/PcdToken.h>

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  PCD_TOKEN_PPI *Pcd = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Count = 0;
  if (qemutest::FwCfgPresent()) {
    qemutest::FwCfgSelect(qemutest::kFwCfgProcessorCount);
    Count = qemutest::FwCfgReadUint16();
  } else {
    UINT32 Eax, Ebx, Ecx, Edx;
    ReadCpuidSubleaf(0xB, 1, &Eax, &Ebx, &Ecx, &Edx);
    Count = Ebx & 0xFFFF;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "QemuTestPlatform: %d processor(s)\n", Count));
  Status = Pcd->Set32(13, Count);
  if (!EFI_ERROR(Status)) {
    Status = Pcd->Set32(14, 0xFFFFFFFF);
  }
  return Status;
}
