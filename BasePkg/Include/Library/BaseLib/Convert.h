// Reading numbers, GUIDs and IPv4 and IPv6 addresses from UCS-2 text, and
// the in-place clean-up of Shell paths ('\' separators, "fs0:" volumes).
// Malformed text is reported by status and never leaves a partial result.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>

// Reads decimal text after blanks, tabs and leading zeros. *EndPointer is
// the first character not read; on overflow *Data is all ones, *EndPointer
// the offending digit, and the result EFI_UNSUPPORTED.
EFIAPI RETURN_STATUS ParseDecimalUintn(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
// Reads hexadecimal text after blanks, tabs, leading zeros and an "x"
// prefix; on overflow *Data is all ones and the result EFI_UNSUPPORTED.
EFIAPI RETURN_STATUS ParseHexUint64(const CHAR16 *String, UINT64 *Data);
// Turns Length hexadecimal digits into Length / 2 bytes, high nibble first;
// nothing is written unless all Length characters are digits.
EFIAPI RETURN_STATUS ParseHexBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);
// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" into a GUID.
EFIAPI RETURN_STATUS ParseGuid(const CHAR16 *String, EFI_GUID *Guid);
// Reads dotted-decimal IPv4 text with an optional "/prefix" (at most 32).
EFIAPI RETURN_STATUS ParseIpv4Address(const CHAR16 *String, EFI_IPv4_ADDRESS *Address);
// Reads IPv6 text (groups of up to four hexadecimal digits, at most one
// "::") with an optional "/prefix" (at most 128).
EFIAPI RETURN_STATUS ParseIpv6Address(const CHAR16 *String, EFI_IPv6_ADDRESS *Address);
// TRUE for '0'-'9', 'A'-'F' and 'a'-'f'.
EFIAPI BOOLEAN IsHexDigitChar(CHAR16 Char);
// The value 0-15 of a hexadecimal digit; 0 for any other character.
EFIAPI UINTN HexCharToValue(CHAR16 Char);

// Cuts the last item off a path ("fs0:\a\b" to "fs0:\a\", "fs0:\a\" to
// "fs0:\"); TRUE when something was cut.
EFIAPI BOOLEAN TrimLastPathItem(CHAR16 *Path);
// Cleans a path in place: '/' to '\', "." items and "item\.." pairs
// removed, doubled separators merged. Returns Path (NULL for NULL).
EFIAPI CHAR16 *NormalizePath(CHAR16 *Path);
