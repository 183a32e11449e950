// Byte-wise comparison.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

#include "SmallBlocks.h"

// The first differing pair as unsigned bytes, destination's minus source's;
// 0 for equal ranges, a zero length or identical pointers.
INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  if (!ASSERT_HOLDS (DestinationBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS (SourceBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer))) {
    return 0;
  }
  if (Length <= memlib::kSmallCompare) {
    return memlib::CompareSmall((const UINT8 *)DestinationBuffer, (const UINT8 *)SourceBuffer, Length);
  }
  return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
}
