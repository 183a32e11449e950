// All-zero test.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

// TRUE when every byte of the range is 0: eight bytes at a time, then the
// remaining bytes one by one.
BOOLEAN IsAllZero(const VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return TRUE;
  }
  if (!ASSERT_HOLDS (Buffer != ((void *) 0)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer))) {
    return FALSE;
  }
  const UINT8 *Byte = (const UINT8 *)Buffer;
  UINTN Index = 0;
  for (; Index + 8 <= Length; Index += 8) {
    UINT64 Word;
    __builtin_memcpy(&Word, Byte + Index, sizeof(Word));
    if (Word != 0) {
      return FALSE;
    }
  }
  for (; Index < Length; Index++) {
    if (Byte[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
