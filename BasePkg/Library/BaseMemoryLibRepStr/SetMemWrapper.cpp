// Byte fill: the out-of-line halves of the inline wrapper.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

VOID *FillBytesRejected(VOID *Buffer, UINTN Length) {
  if (Length != 0) {
    // Reports the first check that fails.
    (void)(ASSERT_HOLDS (Buffer != ((void *) 0)) &&
           ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)));
  }
  return Buffer;
}

VOID *FillBytesShort(VOID *Buffer, UINTN Length, UINT8 Value) {
  memlib::FillSmall((UINT8 *)Buffer, Length, Value * 0x0101010101010101ULL);
  return Buffer;
}
