// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

// Clears the range; returns Buffer.
EFIAPI VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  if (!ASSERT_HOLDS (Buffer != ((void *) 0)) ||
      !ASSERT_HOLDS (Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1))) {
    return Buffer;
  }
  return InternalZeroBytes(Buffer, Length);
}
