// String comparison and search.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "CharAccess.h"

using baselib::LoadChar;

// A NULL string has been reported by the size assertions before any of these
// loops run; it then reads as the empty string.
namespace {
const CHAR16 kEmpty16[1] = {0};
const CHAR8 kEmpty8[1] = {0};

const CHAR16 *OrEmpty(const CHAR16 *String) { return String != nullptr ? String : kEmpty16; }
const CHAR8 *OrEmpty(const CHAR8 *String) { return String != nullptr ? String : kEmpty8; }

// Compares at most Length characters; Length is at least 1.
INTN CompareChars(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  UINTN Index = 0;
  while (Index + 1 < Length && LoadChar(First, Index) != 0 && LoadChar(First, Index) == LoadChar(Second, Index)) {
    Index++;
  }
  return (INTN)LoadChar(First, Index) - (INTN)LoadChar(Second, Index);
}

// Compares at most Length bytes as signed values; Length is at least 1.
INTN CompareAsciiChars(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  UINTN Index = 0;
  while (Index + 1 < Length && First[Index] != 0 && First[Index] == Second[Index]) {
    Index++;
  }
  return (INTN)(INT8)First[Index] - (INTN)(INT8)Second[Index];
}
}  // namespace

// 0 when equal, else first minus second at the first difference (unsigned
// 16-bit characters).
EFIAPI INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString) {
  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);
  return CompareChars(OrEmpty(FirstString), OrEmpty(SecondString), MAX_UINTN);
}

// As StrCompare over at most Length characters.
EFIAPI INTN StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);
  ASSERT (Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  return CompareChars(OrEmpty(FirstString), OrEmpty(SecondString), Length);
}

// 0 when equal, else first minus second at the first difference (signed
// 8-bit bytes).
EFIAPI INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString) {
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  return CompareAsciiChars(OrEmpty(FirstString), OrEmpty(SecondString), MAX_UINTN);
}

// As AsciiStrCompare over at most Length bytes; 0 when Length is 0.
EFIAPI INTN AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  ASSERT (Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  return CompareAsciiChars(OrEmpty(FirstString), OrEmpty(SecondString), Length);
}

// The first full occurrence of SearchString in String; String for an empty
// SearchString; NULL when there is none (or String is NULL).
EFIAPI CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  ASSERT (StrSize (String) != 0);
  ASSERT (StrSize (SearchString) != 0);
  if (String == nullptr) {
    return nullptr;
  }
  SearchString = OrEmpty(SearchString);
  if (LoadChar(SearchString, 0) == 0) {
    return const_cast<CHAR16 *>(String);
  }
  for (UINTN Start = 0; LoadChar(String, Start) != 0; Start++) {
    UINTN Index = 0;
    while (LoadChar(SearchString, Index) != 0 && LoadChar(String, Start + Index) == LoadChar(SearchString, Index)) {
      Index++;
    }
    if (LoadChar(SearchString, Index) == 0) {
      return const_cast<CHAR16 *>(String + Start);
    }
  }
  return nullptr;
}
