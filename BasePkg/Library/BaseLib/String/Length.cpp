// String lengths and sizes.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "CharAccess.h"

using baselib::LoadChar;

// Characters before the terminator. A NULL string counts as empty after its
// report; a string longer than the limit is reported once and counted only
// up to the limit, so an unterminated buffer is not read without end.
EFIAPI UINTN StrLen(const CHAR16 *String) {
  ASSERT (String != ((void *) 0));
  ASSERT (((UINTN) String & 0x00000001) == 0);
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (LoadChar(String, Length) != 0) {
    if (Length >= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
      ASSERT (Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
      break;
    }
    Length++;
  }
  return Length;
}

// Bytes with the terminator.
EFIAPI UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

// Bytes before the terminator, with the checks of StrLen.
EFIAPI UINTN AsciiStrLength(const CHAR8 *String) {
  ASSERT (String != ((void *) 0));
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != 0) {
    if (Length >= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      ASSERT (Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
      break;
    }
    Length++;
  }
  return Length;
}

// Bytes with the terminator.
EFIAPI UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLength(String) + 1; }

// Characters before the terminator, never more than MaxSize.
EFIAPI UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) {
  ASSERT (((UINTN) String & 0x00000001) == 0);
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && LoadChar(String, Length) != 0) {
    Length++;
  }
  return Length;
}

// Bytes before the terminator, never more than MaxSize.
EFIAPI UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}
