// Decimal and hexadecimal text to numbers and bytes.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "../String/CharAccess.h"
#include "../String/SafeStringCheck.h"
#include "ConvertInternal.h"

using baselib::IsDecimalDigit;
using baselib::LoadChar;

namespace {
// The index of the first character after blanks, tabs and then zeros.
UINTN SkipBlanksAndZeros(const CHAR16 *String) {
  UINTN Index = 0;
  while (LoadChar(String, Index) == u' ' || LoadChar(String, Index) == u'\t') {
    Index++;
  }
  while (LoadChar(String, Index) == u'0') {
    Index++;
  }
  return Index;
}
}  // namespace

// TRUE for a hexadecimal digit in either case.
EFIAPI BOOLEAN IsHexDigitChar(CHAR16 Char) {
  return (BOOLEAN)(IsDecimalDigit(Char) || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f'));
}

// The digit's value; lower case is folded to upper case first.
EFIAPI UINTN HexCharToValue(CHAR16 Char) {
  if (IsDecimalDigit(Char)) {
    return Char - u'0';
  }
  CHAR16 Upper = (Char >= u'a' && Char <= u'z') ? (CHAR16)(Char - (u'a' - u'A')) : Char;
  if (Upper >= u'A' && Upper <= u'F') {
    return Upper - u'A' + 10;
  }
  return 0;
}

// Decimal text to a 64-bit value; *EndPointer tells where reading stopped.
EFIAPI RETURN_STATUS ParseDecimalUintn(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((StrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((EndPointer != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Data != ((void *) 0)), RETURN_INVALID_PARAMETER);
  *EndPointer = const_cast<CHAR16 *>(String);
  UINTN Index = SkipBlanksAndZeros(String);
  UINTN Value = 0;
  for (; IsDecimalDigit(LoadChar(String, Index)); Index++) {
    UINTN Digit = LoadChar(String, Index) - u'0';
    if ((MAX_UINTN - Digit) / 10 < Value) {
      *Data = MAX_UINTN;
      *EndPointer = const_cast<CHAR16 *>(String + Index);
      return RETURN_UNSUPPORTED;
    }
    Value = Value * 10 + Digit;
  }
  *Data = Value;
  *EndPointer = const_cast<CHAR16 *>(String + Index);
  return RETURN_SUCCESS;
}

RETURN_STATUS baselib::ReadHexUint64(const CHAR16 *String, const CHAR16 **End, UINT64 *Data) {
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((StrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Data != ((void *) 0)), RETURN_INVALID_PARAMETER);
  UINTN Index = SkipBlanksAndZeros(String);
  CHAR16 Char = LoadChar(String, Index);
  if (Char == u'x' || Char == u'X') {
    // "0x" and "000X" are prefixes; an "x" after anything else ends the text.
    if (Index == 0 || LoadChar(String, Index - 1) != u'0') {
      *Data = 0;
      *End = String + Index;
      return RETURN_SUCCESS;
    }
    Index++;
  }
  UINT64 Value = 0;
  for (; IsHexDigitChar(LoadChar(String, Index)); Index++) {
    UINT64 Digit = HexCharToValue(LoadChar(String, Index));
    if (((MAX_UINT64 - Digit) >> 4) < Value) {
      *Data = MAX_UINT64;
      *End = String + Index;
      return RETURN_UNSUPPORTED;
    }
    Value = (Value << 4) + Digit;
  }
  *Data = Value;
  *End = String + Index;
  return RETURN_SUCCESS;
}

// Hexadecimal text to a 64-bit value.
EFIAPI RETURN_STATUS ParseHexUint64(const CHAR16 *String, UINT64 *Data) {
  const CHAR16 *End;
  return baselib::ReadHexUint64(String, &End, Data);
}

// Length hexadecimal digits to Length / 2 bytes; every digit is checked
// before the first byte is written.
EFIAPI RETURN_STATUS ParseHexBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  ASSERT (((UINTN) String & 0x00000001) == 0);
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Buffer != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK (((Length & 0x00000001) == 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((MaxBufferSize >= Length / 2), RETURN_BUFFER_TOO_SMALL);
  // The scan stops at the first non-digit, the terminator included, so a
  // string shorter than Length is never read past its end.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexDigitChar(LoadChar(String, Index))) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Nibble = (UINT8)HexCharToValue(LoadChar(String, Index));
    if ((Index & 1) == 0) {
      Buffer[Index / 2] = (UINT8)(Nibble << 4);
    } else {
      Buffer[Index / 2] |= Nibble;
    }
  }
  return RETURN_SUCCESS;
}
