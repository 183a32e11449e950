// A test PEI module that plays the SEC phase's part: its platform
// information names one processor, the boot processor, with a failed
// self-test (BIST 0x10).
#include <PiPei.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Ppi/SecPlatformInformation.h>

namespace {

EFIAPI EFI_STATUS PlatformInformation2(const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                       EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  if (*StructureSize < sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2)) {
    *StructureSize = sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2);
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroBytes(Record, sizeof *Record);
  Record->NumberOfCpus = 1;
  Record->CpuInstance[0].CpuLocation = 0;
  Record->CpuInstance[0].InfoRecord.Bist = 0x10;
  *StructureSize = sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2);
  return EFI_SUCCESS;
}

EFI_SEC_PLATFORM_INFORMATION2_PPI mInformation2 = {PlatformInformation2};
EFI_PEI_PPI_DESCRIPTOR mDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                      &gEfiSecPlatformInformation2PpiGuid, &mInformation2};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "PeiBootSecInformation: one processor, BIST 0x10\n"));
  return (*PeiServices)->InstallPpi(PeiServices, &mDescriptor);
}
