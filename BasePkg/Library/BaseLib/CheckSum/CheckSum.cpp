// 8-bit sums and checksums.
#include <Library/BaseLib/CheckSum.h>
#include <Library/DebugLib.h>

namespace {

// The sum behind both operations, after its checks; 0 when a check fails.
UINT8 CheckedSum8(const UINT8 *Buffer, UINTN Length) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0)) ||
      !ASSERT_HOLDS (Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1))) {
    return 0;
  }
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }
  return Sum;
}

}  // namespace

EFIAPI UINT8 Sum8(const UINT8 *Buffer, UINTN Length) { return CheckedSum8(Buffer, Length); }

EFIAPI UINT8 Checksum8(const UINT8 *Buffer, UINTN Length) {
  return (UINT8)(0x100 - CheckedSum8(Buffer, Length));
}
