// Block copy that is safe for overlapping ranges: the out-of-line halves of
// the inline wrapper.
#include <Library/BaseMemoryLib.h>

VOID *CopyBytesRejected(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (memlib::RangesAreValid(DestinationBuffer, SourceBuffer, Length)) {
    return __builtin_memmove(DestinationBuffer, SourceBuffer, Length);
  }
  if (Length != 0 && DestinationBuffer != SourceBuffer) {
    memlib::ReportBadPair(DestinationBuffer, SourceBuffer, Length);
  }
  return DestinationBuffer;
}

VOID *CopyBytesShort(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  memlib::CopySmall((UINT8 *)DestinationBuffer, (const UINT8 *)SourceBuffer, Length);
  return DestinationBuffer;
}
