// Memory-mapped register access.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>

// Passes an address and a width in bytes to the machine layer, after asserting natural alignment
// for every width above one byte. A refused read returns all ones of its width. A refused write is
// dropped but still returns Value, so the result does not tell a caller whether the register was
// written.
EFIAPI UINT8 ReadMmio8(UINTN Address) { return (UINT8)MachineMmioRead(Address, 1); }

EFIAPI UINT16 ReadMmio16(UINTN Address) {
  if (!ASSERT_HOLDS ((Address & 1) == 0)) {
    return 0xFFFF;
  }
  return (UINT16)MachineMmioRead(Address, 2);
}

EFIAPI UINT32 ReadMmio32(UINTN Address) {
  // For example, 0xFED00002 & 3 is 2, so that address is refused.
  if (!ASSERT_HOLDS ((Address & 3) == 0)) {
    return 0xFFFFFFFF;
  }
  return (UINT32)MachineMmioRead(Address, 4);
}

EFIAPI UINT64 ReadMmio64(UINTN Address) {
  if (!ASSERT_HOLDS ((Address & 7) == 0)) {
    return 0xFFFFFFFFFFFFFFFFULL;
  }
  return MachineMmioRead(Address, 8);
}

EFIAPI UINT8 WriteMmio8(UINTN Address, UINT8 Value) {
  MachineMmioWrite(Address, 1, Value);
  return Value;
}

EFIAPI UINT16 WriteMmio16(UINTN Address, UINT16 Value) {
  if (ASSERT_HOLDS ((Address & 1) == 0)) {
    MachineMmioWrite(Address, 2, Value);
  }
  return Value;
}

EFIAPI UINT32 WriteMmio32(UINTN Address, UINT32 Value) {
  if (ASSERT_HOLDS ((Address & 3) == 0)) {
    MachineMmioWrite(Address, 4, Value);
  }
  return Value;
}

EFIAPI UINT64 WriteMmio64(UINTN Address, UINT64 Value) {
  if (ASSERT_HOLDS ((Address & 7) == 0)) {
    MachineMmioWrite(Address, 8, Value);
  }
  return Value;
}
