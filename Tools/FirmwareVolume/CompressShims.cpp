// The library routines the firmware's encoder calls (its working memory and
// the clearing of its tables: the out-of-line halves of the inline
// ZeroBytes, and the host machine layer's fill behind it), for the build
// machine. They are compiled
// under names of the tool's own (CMakeLists.txt), so that a test linking
// the writers beside the firmware's libraries gets no second definition.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdlib>
#include <cstring>

EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) { return std::calloc(1, AllocationSize); }

EFIAPI VOID ReleasePool(VOID *Buffer) { std::free(Buffer); }

VOID *ZeroBytesShort(VOID *Buffer, UINTN Length) { return std::memset(Buffer, 0, Length); }

VOID *MachineFillMedium(VOID *Buffer, UINTN Length, UINT8 Value) { return std::memset(Buffer, Value, Length); }

// The encoder clears only its own tables: nothing to report.
VOID *ZeroBytesRejected(VOID *Buffer, UINTN Length) { return Buffer; }
