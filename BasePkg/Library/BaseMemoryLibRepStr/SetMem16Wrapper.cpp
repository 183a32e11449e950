// 16-bit word fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

// Stores Value into the Length / 2 words of an aligned buffer; returns Buffer.
VOID *FillWords16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) {
    return Buffer;
  }
  if (!ASSERT_HOLDS (Buffer != ((void *) 0)) ||
      !ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)) ||
      !ASSERT_HOLDS ((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0) ||
      !ASSERT_HOLDS ((Length & (sizeof (Value) - 1)) == 0)) {
    return Buffer;
  }
  MachineFill16(Buffer, Length / sizeof(Value), Value);
  return Buffer;
}
