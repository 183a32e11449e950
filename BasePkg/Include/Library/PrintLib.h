// The print formatter: one engine that turns a format string and a list of
// 64-bit argument slots into ASCII or UCS-2 text, bounded by the caller's
// buffer, or counts the characters that the text needs.
//
// Conversions: %a (ASCII text), %s and %S (UCS-2 text), %c (a UCS-2
// character), %d %u %x %X (numbers, 32-bit unless 'L' or 'l'), %p (pointer),
// %g (EFI_GUID pointer), %t (EFI_TIME pointer), %r (status), %% and line
// ends. Flags '-', '+', ' ', ',', '0', a width and a '.' precision, each a
// number or '*'. Every conversion that takes an argument, and every '*',
// takes one slot; hexadecimal digits are always upper case.
#pragma once

#include <Base.h>

// The format flag word. Only FMT_COUNT_ONLY, FMT_WIDE_FORMAT and
// FMT_WIDE_OUTPUT pass from one conversion to the next.
#define FMT_ALIGN_LEFT      0x0001u
#define FMT_SHOW_SIGN       0x0002u
#define FMT_SIGN_SPACE      0x0004u
#define FMT_THOUSANDS       0x0008u
#define FMT_64BIT           0x0010u
#define FMT_ZERO_FILL       0x0020u
#define FMT_WIDE_OUTPUT     0x0040u
#define FMT_HEX             0x0080u
#define FMT_WIDE_FORMAT     0x0100u
#define FMT_HAS_WIDTH       0x0200u
#define FMT_WIDE_ARGUMENT   0x0400u
#define FMT_HAS_PRECISION   0x0800u
#define FMT_DIGITS_REVERSED 0x1000u
#define FMT_COUNT_ONLY      0x2000u
#define FMT_UNSIGNED        0x4000u

// The engine. BufferSize is in output characters, terminator included.
// Returns the characters written before the terminator; with FMT_COUNT_ONLY,
// writes nothing and returns the characters the whole text needs. Bad
// arguments are reported by assertion and give 0.
UINTN FormatCore(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, VA_LIST Arguments);
// ASCII format to ASCII output, arguments inline. Returns as FormatCore.
EFIAPI UINTN FormatCoreArgs(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// UCS-2 format to UCS-2 output; BufferSize in bytes. Returns the characters
// written before the terminator.
EFIAPI UINTN StrFormatV(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                        VA_LIST Marker);
EFIAPI UINTN StrFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
// ASCII format to ASCII output; BufferSize in bytes.
EFIAPI UINTN AsciiFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
// ASCII format to UCS-2 output; BufferSize in bytes.
EFIAPI UINTN StrFormatFromAscii(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                ...);

// Writes Character Count times (one byte or two, little-endian, per
// BytesPerCharacter) while Buffer is below EndBuffer; returns the new
// position.
CHAR8 *FillChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN BytesPerCharacter);
// Writes a 0 byte and then the digits of Value in Radix from the lowest;
// returns the position of the most significant digit.
CHAR8 *ValueToDigits(CHAR8 *Buffer, UINT64 Value, UINTN Radix);

// Converts Value into a UCS-2 Buffer of BufferSize bytes: radix 16 with
// FMT_HEX, zeros up to Width with FMT_ZERO_FILL; Width 0 means 37 without
// zero fill. Returns RETURN_SUCCESS, RETURN_INVALID_PARAMETER or
// RETURN_BUFFER_TOO_SMALL.
EFIAPI RETURN_STATUS NumberToStrS(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width);
