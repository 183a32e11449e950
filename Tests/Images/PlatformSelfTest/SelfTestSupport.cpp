// The freestanding helpers both test images carry.
#include "PlatformSelfTest.h"

#include <Library/MachineLib.h>

void SelfTestPrint(const char *Text) {
  for (; *Text != 0; Text++) {
    MachineIoWrite(0x402, 1, (UINT8)*Text);
  }
}

void SelfTestPrintNumber(UINTN Value) {
  // Even a 64-bit value has at most 20 decimal digits.
  char Digits[24];
  int Count = 0;
  // Tests after the first digit so that zero prints as 0; digits come lowest first, 407 as 7, 0,
  // 4, and the loop below sends them backwards.
  do {
    Digits[Count++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    MachineIoWrite(0x402, 1, (UINT8)Digits[--Count]);
  }
}

bool SelfTestSameString(const CHAR16 *Left, const CHAR16 *Right) {
  for (;; Left++, Right++) {
    if (*Left != *Right) {
      return false;
    }
    // Both characters are equal here, so a zero ends both strings.
    if (*Left == 0) {
      return true;
    }
  }
}

bool SelfTestSameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  const UINT8 *A = (const UINT8 *)&Left;
  const UINT8 *B = (const UINT8 *)&Right;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}
