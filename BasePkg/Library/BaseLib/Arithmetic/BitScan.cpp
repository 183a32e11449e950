// Bit scans and byte swapping.
#include <Library/BaseLib.h>

// Turns leading-zero counts into bit indexes from the low end: 0x10 gives 63 - 59 = 4.
EFIAPI INTN HighestSetBit64(UINT64 Value) {
  // The builtin's result is undefined for zero.
  if (Value == 0) {
    return -1;
  }
  return 63 - __builtin_clzll(Value);
}

EFIAPI INTN HighestSetBit32(UINT32 Value) {
  if (Value == 0) {
    return -1;
  }
  return 31 - __builtin_clz(Value);
}

EFIAPI UINT32 ByteSwap32(UINT32 Value) { return __builtin_bswap32(Value); }
