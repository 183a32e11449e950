// Block copy that is safe for overlapping ranges.
#include <Library/BaseMemoryLib.h>

#include <Library/MemoryBlocks.h>

// A short block in a few word moves; a longer one forwards unless the
// destination starts inside the source range above its start, then backwards
// from the last byte. Returns the destination.
VOID *CopyBytes(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  if (!memlib::RangesAreValid(DestinationBuffer, SourceBuffer, Length)) [[unlikely]] {
    if (Length != 0) {
      memlib::ReportBadPair(DestinationBuffer, SourceBuffer, Length);
    }
    return DestinationBuffer;
  }
  if (Length <= memlib::kSmallBlock) {
    memlib::CopySmall((UINT8 *)DestinationBuffer, (const UINT8 *)SourceBuffer, Length);
    return DestinationBuffer;
  }
  // The image's memmove: the C library's on the host, the processor's
  // string instructions in firmware (forwards unless the destination lies
  // inside the source range above its start).
  return __builtin_memmove(DestinationBuffer, SourceBuffer, Length);
}
