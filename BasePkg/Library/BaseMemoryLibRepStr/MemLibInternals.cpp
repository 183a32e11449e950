// The unchecked zero and byte fills that images with inlined wrappers call:
// the image's memset, which is the C library's on the host and the
// processor's string instructions in firmware.
#include <Library/BaseMemoryLib.h>

VOID *InternalZeroBytes(VOID *Buffer, UINTN Length) {
  return __builtin_memset(Buffer, 0, Length);
}

VOID *InternalFillBytes(VOID *Buffer, UINTN Length, UINT8 Value) {
  return __builtin_memset(Buffer, Value, Length);
}
