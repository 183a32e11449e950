// Byte-wise comparison.
#include <Library/BaseMemoryLib.h>
#include <Library/MachineLib.h>

#include "SmallBlocks.h"

// The first differing pair as unsigned bytes, destination's minus source's;
// 0 for equal ranges, a zero length or identical pointers.
INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  // Identical valid ranges need no test of their own: they compare equal.
  if (!memlib::RangesAreValid(DestinationBuffer, SourceBuffer, Length)) [[unlikely]] {
    if (Length != 0 && DestinationBuffer != SourceBuffer) {
      memlib::ReportBadPair(DestinationBuffer, SourceBuffer, Length);
    }
    return 0;
  }
  if (Length <= memlib::kSmallCompare) {
    return memlib::CompareSmall((const UINT8 *)DestinationBuffer, (const UINT8 *)SourceBuffer, Length);
  }
  return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
}
