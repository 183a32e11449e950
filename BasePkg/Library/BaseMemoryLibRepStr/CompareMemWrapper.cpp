// Byte-wise comparison.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

// The first differing pair as unsigned bytes, destination's minus source's;
// 0 for equal ranges, a zero length or identical pointers.
EFIAPI INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  if (!ASSERT_HOLDS (DestinationBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS (SourceBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer))) {
    return 0;
  }
  return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
}
