// A test PEI module that plays the platform module's part on a resume from
// S3: it sets the boot mode that says so.
#include <PiPei.h>

#include <Library/DebugLib.h>

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "PeiBootResume: boot mode S3 resume\n"));
  return (*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME);
}
