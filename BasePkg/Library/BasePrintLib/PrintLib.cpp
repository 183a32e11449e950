// The print library's entry points, which fix the character widths of
// format and output around the engine, and the one-number conversion.
#include "PrintLibInternal.h"

#include <Library/DebugLib.h>

// Sizes here are in bytes, while FormatCore counts characters including the terminator. The
// caller's Marker is consumed, so it can't be reused afterwards.
EFIAPI UINTN StrFormatV(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                        VA_LIST Marker) {
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  ASSERT ((((UINTN) (FormatString)) & 0x01) == 0);
  // An odd last byte is dropped: 9 bytes give 4 characters, 3 of text and the terminator. With 0
  // or 1 byte the engine gets 0, returns 0 and writes no terminator.
  return FormatCore((CHAR8 *)StartOfBuffer, BufferSize / sizeof(CHAR16), FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT,
                    (const CHAR8 *)FormatString, Marker);
}

EFIAPI UINTN StrFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Length = StrFormatV(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

EFIAPI UINTN AsciiFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  // One byte per character on both sides, so BufferSize needs no division.
  UINTN Length = FormatCore(StartOfBuffer, BufferSize, 0, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

EFIAPI UINTN StrFormatFromAscii(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Length = FormatCore((CHAR8 *)StartOfBuffer, BufferSize / sizeof(CHAR16), FMT_WIDE_OUTPUT,
                            FormatString, Marker);
  VA_END(Marker);
  return Length;
}

// Lets FormatCore call itself for %g, %t and %r with a fresh argument list, leaving the outer
// list's position alone.
EFIAPI UINTN FormatCoreArgs(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatCore(Buffer, BufferSize, 0, Format, Marker);
  VA_END(Marker);
  return Length;
}

// Converts one number: a '-' for a negative decimal value, zeros up to the
// width with FMT_ZERO_FILL, then the digits from the most significant, cut
// at the right when they do not fit in the width.
EFIAPI RETURN_STATUS NumberToStrS(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width) {
  const UINTN Increment = sizeof(CHAR16);
  ASSERT ((((UINTN) (Buffer)) & 0x01) == 0);
  if (!ASSERT_HOLDS ((Buffer != ((void *) 0)))) {
    return RETURN_INVALID_PARAMETER;
  }
  if (!ASSERT_HOLDS ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1))) {
    return RETURN_INVALID_PARAMETER;
  }
  // Zero means no width limit. Zero fill must go too, or the number would be padded to this
  // maximum.
  if (Width == 0) {
    Width = MAXIMUM_VALUE_CHARACTERS - 1;
    Flags &= ~(UINTN)FMT_ZERO_FILL;
  }
  UINTN Radix = (Flags & FMT_HEX) != 0 ? 16 : 10;
  bool Negative = Radix == 10 && Value < 0;
  // Negating as unsigned keeps the lowest INT64 value defined. Hexadecimal shows a negative value
  // as its 64-bit pattern.
  UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;

  CHAR8 Scratch[MAXIMUM_VALUE_CHARACTERS];
  CHAR8 *Digit = ValueToDigits(Scratch, Magnitude, Radix);
  UINTN Digits = (UINTN)(Digit - Scratch);
  // The sign counts towards the width. Count excludes the terminator, so the buffer needs Count +
  // 1 units; nothing is stored before that check.
  UINTN Count = (Flags & FMT_ZERO_FILL) != 0 ? Width : Digits + (Negative ? 1 : 0);
  Count = MIN(Count, Width);
  // BufferSize < (Count + 1) * Increment, without overflow for any Width.
  if (!DebugAssertHolds(BufferSize / Increment > Count, __FILE__, __LINE__,
                        "(BufferSize >= (Width + 1) * Increment)")) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  UINTN Index = 0;
  auto Store = [&](CHAR16 Char) {
    __builtin_memcpy(Buffer + Index, &Char, sizeof(Char));
    Index++;
  };
  if (Negative && Index < Count) {
    Store(u'-');
  }
  if ((Flags & FMT_ZERO_FILL) != 0) {
    // For -42 with width 6, Used is 3 and Count 6, so three zeros give "-00042".
    UINTN Used = Index + Digits;
    for (UINTN Zeros = Used < Count ? Count - Used : 0; Zeros > 0; Zeros--) {
      Store(u'0');
    }
  }
  // Digits lie lowest first above a 0 byte, which ends this downward walk. 12345 with width 3
  // gives "123".
  for (; Index < Count && *Digit != 0; Digit--) {
    Store((CHAR16)(UINT8)*Digit);
  }
  Store(0);
  return RETURN_SUCCESS;
}
