// 64-bit logical shifts.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Counts of 64 or more, undefined for the C++ shift operators, are reported by assertion and yield
// 0.
EFIAPI UINT64 LShiftU64(UINT64 Value, UINTN Count) {
  if (!ASSERT_HOLDS (Count < 64)) {
    return 0;
  }
  return Value << Count;
}

EFIAPI UINT64 RShiftU64(UINT64 Value, UINTN Count) {
  if (!ASSERT_HOLDS (Count < 64)) {
    return 0;
  }
  return Value >> Count;
}
