// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include <Library/MemoryBlocks.h>

// Clears the range; returns Buffer.
VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  if (!memlib::RangeIsValid(Buffer, Length)) [[unlikely]] {
    if (Length != 0) {
      // Reports the first check that fails.
      (void)(ASSERT_HOLDS (Buffer != ((void *) 0)) &&
             ASSERT_HOLDS (Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)));
    }
    return Buffer;
  }
  if (Length <= memlib::kSmallBlock) {
    memlib::FillSmall((UINT8 *)Buffer, Length, 0);
    return Buffer;
  }
  return __builtin_memset(Buffer, 0, Length);
}
