// Byte-wise comparison: the rare path of the inline wrapper.
#include <Library/BaseMemoryLib.h>

INTN CompareBytesRejected(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (memlib::RangesAreValid(DestinationBuffer, SourceBuffer, Length)) {
    return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
  }
  if (Length != 0 && DestinationBuffer != SourceBuffer) {
    memlib::ReportBadPair(DestinationBuffer, SourceBuffer, Length);
  }
  return 0;
}
