// Zero fill: the out-of-line halves of the inline wrapper.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

VOID *ZeroBytesRejected(VOID *Buffer, UINTN Length) {
  if (Length != 0) {
    // Reports the first check that fails.
    (void)(ASSERT_HOLDS (Buffer != ((void *) 0)) &&
           ASSERT_HOLDS (Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)));
  }
  return Buffer;
}

VOID *ZeroBytesShort(VOID *Buffer, UINTN Length) {
  memlib::FillSmall((UINT8 *)Buffer, Length, 0);
  return Buffer;
}
