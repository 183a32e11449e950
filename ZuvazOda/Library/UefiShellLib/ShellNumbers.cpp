// Argument text to numbers: the number-text test in either base, the
// conversion with its hexadecimal fallback, and the forms built on them.
#include <Library/BaseLib.h>
#include <Library/ShellLib.h>

EFIAPI BOOLEAN ShellCharIsHexDigit(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

namespace {

bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }
bool IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

UINTN DigitValue(CHAR16 Char) {
  if (IsDecimalDigit(Char)) {
    return (UINTN)(Char - u'0');
  }
  if (Char >= u'a' && Char <= u'f') {
    return (UINTN)(Char - u'a' + 10);
  }
  return (UINTN)(Char - u'A' + 10);
}

// Where the digits of a number text begin (after one '-' and the zeros, and
// after an 'x' that follows a zero), and whether that 'x' made it
// hexadecimal. NULL when an 'x' follows no zero.
CONST CHAR16 *SkipNumberPrefix(CONST CHAR16 *Text, bool *HexPrefix) {
  *HexPrefix = false;
  if (*Text == u'-') {
    Text++;
  }
  bool Zero = false;
  while (*Text == u'0') {
    Zero = true;
    Text++;
  }
  if (*Text == u'x' || *Text == u'X') {
    if (!Zero) {
      return nullptr;
    }
    *HexPrefix = true;
    Text++;
  }
  return Text;
}

}  // namespace

EFIAPI BOOLEAN ShellIsNumberText(CONST CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers) {
  if (Text == nullptr) {
    return FALSE;
  }
  bool HexPrefix = false;
  CONST CHAR16 *Digits = SkipNumberPrefix(Text, &HexPrefix);
  if (Digits == nullptr) {
    return FALSE;
  }
  bool Hex = HexPrefix || ForceHex;
  for (; *Digits != 0; Digits++) {
    if (StopAtSpace && *Digits == u' ') {
      break;
    }
    if (TimeNumbers && *Digits == u':') {
      continue;
    }
    if (!(Hex ? ShellCharIsHexDigit(*Digits) : IsDecimalDigit(*Digits))) {
      return FALSE;
    }
  }
  return TRUE;
}

EFIAPI EFI_STATUS ShellParseNumber(CONST CHAR16 *Text, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Hex = ForceHex;
  if (!ShellIsNumberText(Text, ForceHex, StopAtSpace, FALSE)) {
    if (ForceHex || !ShellIsNumberText(Text, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = true;
  }
  while (*Text == u' ') {
    Text++;
  }
  if (*Text == 0 || !ShellIsNumberText(Text, Hex, StopAtSpace, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  // A number text may begin with '-', which an unsigned value cannot hold.
  if (*Text == u'-') {
    return EFI_INVALID_PARAMETER;
  }
  while (IsBlank(*Text)) {
    Text++;
  }
  bool HexPrefix = false;
  CONST CHAR16 *Digits = SkipNumberPrefix(Text, &HexPrefix);
  if (Digits == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Hex = Hex || HexPrefix;
  UINT64 Result = 0;
  if (Hex) {
    if (HexPrefix && *Digits == u' ') {
      return EFI_INVALID_PARAMETER;
    }
    for (; ShellCharIsHexDigit(*Digits); Digits++) {
      UINTN Digit = DigitValue(*Digits);
      if (Result > (MAX_UINT64 - Digit) / 16) {
        return EFI_DEVICE_ERROR;
      }
      Result = Result * 16 + Digit;
    }
  } else {
    for (; IsDecimalDigit(*Digits); Digits++) {
      UINTN Digit = DigitValue(*Digits);
      if (Result > (MAX_UINT64 - Digit) / 10) {
        return EFI_DEVICE_ERROR;
      }
      Result = Result * 10 + Digit;
    }
  }
  if (Value == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFIAPI UINTN ShellAutoStrToUintn(CONST CHAR16 *Text) {
  BOOLEAN ForceHex = ShellIsNumberText(Text, FALSE, TRUE, FALSE) ? FALSE : TRUE;
  UINT64 Value = 0;
  if (EFI_ERROR(ShellParseNumber(Text, &Value, ForceHex, TRUE))) {
    return (UINTN)-1;
  }
  return (UINTN)Value;
}

EFIAPI BOOLEAN ShellTextIsNumber(CONST CHAR16 *Text, BOOLEAN ForceHex) {
  return ShellParseNumber(Text, nullptr, ForceHex, FALSE) == EFI_NOT_FOUND;
}
