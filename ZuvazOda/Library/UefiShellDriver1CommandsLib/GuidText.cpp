// dh's reading of GUID texts.
#include "GuidText.h"

#include <Library/BaseLib.h>

// Checks the whole shape of a text before converting any of it, so Guid is left untouched whenever
// EFI_UNSUPPORTED is returned.
EFI_STATUS ParseGuidText(CONST CHAR16 *Text, EFI_GUID *Guid) {
  if (Text == nullptr || Guid == nullptr || StrLen(Text) != 36) {
    return EFI_UNSUPPORTED;
  }
  static constexpr UINTN kDashes[] = {8, 13, 18, 23};
  for (UINTN Index = 0; Index < 36; Index++) {
    const bool Dash = Index == kDashes[0] || Index == kDashes[1] || Index == kDashes[2] || Index == kDashes[3];
    if (Dash ? Text[Index] != u'-' : !IsHexDigitChar(Text[Index])) {
      return EFI_UNSUPPORTED;
    }
  }
  // Needs no check of its own, since the loop above has already refused any character that is not
  // a hexadecimal digit.
  auto Hex = [Text](UINTN Start, UINTN Digits) {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < Digits; Index++) {
      Value = (Value << 4) | HexCharToValue(Text[Start + Index]);
    }
    return Value;
  };
  Guid->Data1 = (UINT32)Hex(0, 8);
  Guid->Data2 = (UINT16)Hex(9, 4);
  Guid->Data3 = (UINT16)Hex(14, 4);
  Guid->Data4[0] = (UINT8)Hex(19, 2);
  Guid->Data4[1] = (UINT8)Hex(21, 2);
  // The last group starts at 24 with two digits to a byte, so Index 5 reads characters 34 and 35.
  for (UINTN Index = 0; Index < 6; Index++) {
    Guid->Data4[2 + Index] = (UINT8)Hex(24 + 2 * Index, 2);
  }
  return EFI_SUCCESS;
}
