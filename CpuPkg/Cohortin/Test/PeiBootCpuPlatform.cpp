// A test PEI module that plays the platform module's part for the CPU
// module: it describes the conventional memory below 1 MiB (where the
// start-up code of the application processors goes) and serves the two
// configuration values the CPU module reads, the processor count (from the
// machine's CPUID topology, as the platform module takes it from the
// hypervisor) and the time limit of the first count; and it programs the
// boot processor's MTRRs for the memory map, which the CPU module copies to
// every application processor.
#include <PiPei.h>

#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiHobLib.h>
#include <Ppi/PcdToken.h>

namespace {

EFIAPI UINT32 Get32(UINTN TokenNumber) {
  if (TokenNumber == 13) {
    UINT32 Eax, Ebx, Ecx, Edx;
    MachineCpuid(0xB, 1, &Eax, &Ebx, &Ecx, &Edx);
    return Ebx & 0xFFFF;
  }
  return TokenNumber == 14 ? 0xFFFFFFFF : 0;
}

// Only the member the CPU module uses is served.
PCD_TOKEN_PPI mPcd = {nullptr, nullptr, nullptr, Get32};

EFI_PEI_PPI_DESCRIPTOR mPcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &gPcdPpiGuid, &mPcd};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  auto *Resource = (EFI_HOB_RESOURCE_DESCRIPTOR *)AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                           sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
  if (Resource == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Resource->Owner = {};
  Resource->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Resource->ResourceAttribute = 0x7;  // present, initialized, tested
  Resource->PhysicalStart = 0x80000;
  Resource->ResourceLength = 0x20000;
  DEBUG((DEBUG_INFO, "PeiBootCpuPlatform: %d processors, memory below 1 MiB at 0x80000\n", Get32(13)));
  DEBUG((DEBUG_INFO, "PeiBootCpuPlatform: MTRRs: %r, %r, %r\n", MtrrSetMemoryAttribute(0, 0xA0000, CacheWriteBack),
         MtrrSetMemoryAttribute(0x100000, 0x2F00000, CacheWriteBack),
         MtrrSetMemoryAttribute(0x80000000, 0x80000000, CacheUncacheable)));
  return (*PeiServices)->InstallPpi(PeiServices, &mPcdDescriptor);
}
