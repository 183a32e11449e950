// A PEI module that does nothing but count its calls: the count is reached
// through a pointer kept in data, which gives the image an absolute address
// that the build must rebase when the module runs in place.
#include <Pi/PiPeiCis.h>

namespace {

UINTN mCalls;
UINTN *volatile mCallCounter = &mCalls;

}  // namespace

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  ++*mCallCounter;
  return EFI_SUCCESS;
}
