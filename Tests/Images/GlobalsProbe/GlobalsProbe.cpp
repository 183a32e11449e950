// A test image with state of its own: every call of its entry point counts
// one up in a global and returns the count, so a test can tell whether two
// loads of the image share their globals. The count is reached through a
// pointer kept in data, which gives the image an absolute address to relocate.
#include <Base.h>

namespace {

UINTN mCount;
UINTN *volatile mCounter = &mCount;

}  // namespace

IMAGE_EXPORT UINTN EFIAPI _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) { return ++*mCounter; }
