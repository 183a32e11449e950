// The library routines the firmware's encoder calls (its working memory and
// the clearing of its tables), for the build machine. They are compiled
// under names of the tool's own (CMakeLists.txt), so that a test linking
// the writers beside the firmware's libraries gets no second definition.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdlib>
#include <cstring>

EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) { return std::calloc(1, AllocationSize); }

EFIAPI VOID ReleasePool(VOID *Buffer) { std::free(Buffer); }

VOID *ZeroBytes(VOID *Buffer, UINTN Length) { return std::memset(Buffer, 0, Length); }
