// NUL-terminated UCS-2 (CHAR16) and ASCII (CHAR8) strings: lengths,
// comparisons, search, the bounded copy and append operations and the
// ASCII-to-UCS-2 widening. Lengths count characters without the terminator,
// sizes count bytes with it; a UCS-2 capacity (DestMax) is in characters and
// an ASCII one in bytes, both including the terminator.
#pragma once

#include <Base.h>

//
// Lengths and sizes.
//

// Characters of a UCS-2 string before its terminator (asserts a valid,
// aligned string within the length limit).
EFIAPI UINTN StrLen(const CHAR16 *String);
// Bytes of a UCS-2 string with its terminator: 2 x StrLen + 2.
EFIAPI UINTN StrSize(const CHAR16 *String);
// Bytes of an ASCII string before its terminator.
EFIAPI UINTN AsciiStrLength(const CHAR8 *String);
// Bytes of an ASCII string with its terminator: AsciiStrLength + 1.
EFIAPI UINTN AsciiStrSize(const CHAR8 *String);
// Characters before the terminator, at most MaxSize; 0 for NULL or MaxSize 0.
EFIAPI UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
// Bytes before the terminator, at most MaxSize; 0 for NULL or MaxSize 0.
EFIAPI UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

//
// Comparison and search.
//

// 0 when equal, else the first differing characters as unsigned 16-bit
// values, first minus second.
EFIAPI INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString);
// As StrCompare over at most Length characters; 0 when Length is 0.
EFIAPI INTN StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
// 0 when equal, else the first differing bytes as signed 8-bit values,
// first minus second.
EFIAPI INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString);
// As AsciiStrCompare over at most Length bytes; 0 when Length is 0.
EFIAPI INTN AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);
// The first place in String where SearchString occurs in full, String itself
// for an empty SearchString, NULL when it does not occur.
EFIAPI CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);

//
// Bounded copy and append. Every failure returns its status and leaves the
// destination as it was.
//

// Copies Source with its terminator into Destination (DestMax characters).
EFIAPI RETURN_STATUS StrCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// Copies at most Length characters of Source and a terminator.
EFIAPI RETURN_STATUS StrCopyNS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// Appends Source with its terminator to the string in Destination.
EFIAPI RETURN_STATUS StrAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// Appends at most Length characters of Source and a terminator.
EFIAPI RETURN_STATUS StrAppendNS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// Appends the ASCII Source to the ASCII string in Destination (DestMax bytes).
EFIAPI RETURN_STATUS AsciiStrAppendS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
// Widens the ASCII Source into the UCS-2 Destination (DestMax characters);
// each byte becomes the character of the same value.
EFIAPI RETURN_STATUS AsciiStrToStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

//
// Overlap tests of the bounded operations.
//

// TRUE when the byte ranges [Base1, Base1 + Size1) and [Base2, Base2 + Size2)
// overlap, that is when either start lies inside the other range.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
// TRUE when two UCS-2 ranges, sizes in characters, do not overlap.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2);
// TRUE when two ASCII ranges, sizes in bytes, do not overlap.
BOOLEAN InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2);
