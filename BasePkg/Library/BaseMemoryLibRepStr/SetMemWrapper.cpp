// Byte fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include <Library/MemoryBlocks.h>

// Sets every byte of the range to Value; returns Buffer.
VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (!memlib::RangeIsValid(Buffer, Length)) [[unlikely]] {
    if (Length != 0) {
      // Reports the first check that fails.
      (void)(ASSERT_HOLDS (Buffer != ((void *) 0)) &&
             ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)));
    }
    return Buffer;
  }
  if (Length <= memlib::kSmallBlock) {
    memlib::FillSmall((UINT8 *)Buffer, Length, Value * 0x0101010101010101ULL);
    return Buffer;
  }
  return __builtin_memset(Buffer, Value, Length);
}
