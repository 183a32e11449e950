// A test PEI module that plays the platform module's part: it publishes
// permanent memory (16 MiB at 0x2000000) and asks to be run again from it.
#include <PiPei.h>

#include <Library/DebugLib.h>

namespace {

constexpr EFI_PHYSICAL_ADDRESS kMemoryBase = 0x2000000;
constexpr UINT64 kMemorySize = 0x1000000;

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_BOOT_MODE Mode = 0;
  (*PeiServices)->GetBootMode(PeiServices, &Mode);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if ((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, 1, &Pages) == EFI_SUCCESS) {
    // The second run: from permanent memory, where pages can be had.
    DEBUG((DEBUG_INFO, "PeiBootMemory: run again from permanent memory, a page at 0x%lx\n", Pages));
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "PeiBootMemory: installs permanent memory (boot mode %d)\n", Mode));
  EFI_STATUS Status = (*PeiServices)->InstallPeiMemory(PeiServices, kMemoryBase, kMemorySize);
  if (!EFI_ERROR(Status)) {
    Status = (*PeiServices)->RegisterForShadow(FileHandle);
  }
  return Status;
}
