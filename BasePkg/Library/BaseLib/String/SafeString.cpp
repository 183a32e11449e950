// Bounded copy and append of UCS-2 and ASCII strings, and the ASCII-to-UCS-2
// widening. The checks run in a fixed order, so a caller always sees the same
// status for the same input; the destination is written only after every
// check has passed.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "CharAccess.h"
#include "SafeStringCheck.h"

using baselib::StoreChar;

// The first checks of every copy, append and widening, in this order: a
// destination, a source, and a capacity within Limit. Each check keeps its
// own text in the assertion report.
#define SAFE_STRING_CHECK_STRINGS(Limit)                                       \
  SAFE_STRING_CHECK ((Destination != ((void *) 0)), RETURN_INVALID_PARAMETER); \
  SAFE_STRING_CHECK ((Source != ((void *) 0)), RETURN_INVALID_PARAMETER);      \
  SAFE_STRING_CHECK ((DestMax <= (Limit)), RETURN_INVALID_PARAMETER)

namespace {
// Writes Length characters of Source and a terminator at Destination.
void CopyChars(CHAR16 *Destination, const CHAR16 *Source, UINTN Length) {
  CopyBytes(Destination, Source, Length * sizeof(CHAR16));
  StoreChar(Destination, Length, 0);
}

// Writes Length bytes of Source and a terminator at Destination.
void CopyAsciiChars(CHAR8 *Destination, const CHAR8 *Source, UINTN Length) {
  CopyBytes(Destination, Source, Length);
  Destination[Length] = 0;
}
}  // namespace

// TRUE when either range's start lies inside the other range.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2) {
  UINTN Start1 = (UINTN)Base1;
  UINTN Start2 = (UINTN)Base2;
  if (Start1 >= Start2 && Start1 - Start2 < Size2) {
    return TRUE;
  }
  if (Start2 >= Start1 && Start2 - Start1 < Size1) {
    return TRUE;
  }
  return FALSE;
}

// TRUE when the UCS-2 ranges (sizes in characters) do not overlap.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

// TRUE when the ASCII ranges (sizes in bytes) do not overlap.
BOOLEAN InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1, Str2, Size2);
}

// Copies Source and its terminator; EFI_BUFFER_TOO_SMALL when the terminator
// would not fit, EFI_ACCESS_DENIED when Source lies in the destination buffer.
EFIAPI RETURN_STATUS StrCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT (((UINTN) Destination & 0x00000001) == 0);
  ASSERT (((UINTN) Source & 0x00000001) == 0);
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = StrnLenS (Source, DestMax);
  SAFE_STRING_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CopyChars(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Copies at most Length characters of Source and a terminator. Source is read
// no further than Length characters, so it need not be terminated there.
EFIAPI RETURN_STATUS StrCopyNS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT (((UINTN) Destination & 0x00000001) == 0);
  ASSERT (((UINTN) Source & 0x00000001) == 0);
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  SAFE_STRING_CHECK ((Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = StrnLenS (Source, MIN (DestMax, Length));
  if (Length >= DestMax) {
    SAFE_STRING_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CopyChars(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Appends Source and its terminator; EFI_BAD_BUFFER_SIZE when Destination has
// no terminator within DestMax.
EFIAPI RETURN_STATUS StrAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT (((UINTN) Destination & 0x00000001) == 0);
  ASSERT (((UINTN) Source & 0x00000001) == 0);
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  // Measured once DestMax is known to be sane, so that a bad capacity never
  // sends the scan through memory that is not the caller's.
  UINTN DestLen = StrnLenS (Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CHECK ((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = StrnLenS (Source, CopyLen);
  SAFE_STRING_CHECK ((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CopyChars(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Appends at most Length characters of Source and a terminator.
EFIAPI RETURN_STATUS StrAppendNS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT (((UINTN) Destination & 0x00000001) == 0);
  ASSERT (((UINTN) Source & 0x00000001) == 0);
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  SAFE_STRING_CHECK ((Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN DestLen = StrnLenS (Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CHECK ((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = StrnLenS (Source, MIN (CopyLen, Length));
  if (Length >= CopyLen) {
    SAFE_STRING_CHECK ((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CopyChars(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Appends the ASCII Source and its terminator; capacities in bytes.
EFIAPI RETURN_STATUS AsciiStrAppendS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN DestLen = AsciiStrnLenS (Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CHECK ((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = AsciiStrnLenS (Source, CopyLen);
  SAFE_STRING_CHECK ((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK (InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CopyAsciiChars(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Widens ASCII text into a UCS-2 buffer of DestMax characters. Each byte
// becomes the character of the same value (0x00-0xFF): widening must never
// turn a byte of 0x80 or more into a character of the 0xFF80 block.
EFIAPI RETURN_STATUS AsciiStrToStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  ASSERT (((UINTN) Destination & 0x00000001) == 0);
  SAFE_STRING_CHECK_STRINGS (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  SAFE_STRING_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = AsciiStrnLenS (Source, DestMax);
  SAFE_STRING_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    StoreChar(Destination, Index, (CHAR16)(UINT8)Source[Index]);
  }
  StoreChar(Destination, SourceLen, 0);
  return RETURN_SUCCESS;
}
