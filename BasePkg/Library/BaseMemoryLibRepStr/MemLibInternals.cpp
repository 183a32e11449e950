// The unchecked zero and byte fills that images with inlined wrappers call.
#include <Library/BaseMemoryLib.h>
#include <Library/MachineLib.h>

VOID *InternalZeroBytes(VOID *Buffer, UINTN Length) {
  MachineFill64(Buffer, Length / 8, 0);
  MachineFill8((UINT8 *)Buffer + (Length & ~(UINTN)7), Length % 8, 0);
  return Buffer;
}

VOID *InternalFillBytes(VOID *Buffer, UINTN Length, UINT8 Value) {
  MachineFill8(Buffer, Length, Value);
  return Buffer;
}
