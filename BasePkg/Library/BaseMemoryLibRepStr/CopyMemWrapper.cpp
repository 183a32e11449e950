// Block copy that is safe for overlapping ranges.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

// Copies forwards unless the destination starts inside the source range
// above its start; then backwards from the last byte. Returns the destination.
EFIAPI VOID *CopyBytes(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  if (!ASSERT_HOLDS (DestinationBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS (SourceBuffer != ((void *) 0)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer))) {
    return DestinationBuffer;
  }
  UINTN Destination = (UINTN)DestinationBuffer;
  UINTN Source = (UINTN)SourceBuffer;
  if (Source >= Destination || Source + (Length - 1) < Destination) {
    MachineCopyForward(DestinationBuffer, SourceBuffer, Length);
  } else {
    MachineCopyBackward(DestinationBuffer, SourceBuffer, Length);
  }
  return DestinationBuffer;
}
