// Formatted text: printed on the console, or appended to a string.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Formats text either for the console or into a new string that extends an old one. ConsolePrint
// formats into a temporary buffer of fixed size and returns the number of characters printed, or 0
// on any failure. ConcatFormat merely wraps ConcatFormatV, which counts the output first,
// allocates exactly that much and then formats; the caller must release the result, and the old
// string is left untouched.
EFIAPI UINTN ConsolePrint(const CHAR16 *Format, ...) {
  ASSERT (Format != ((void *) 0));
  ASSERT (((UINTN) Format & 0x01) == 0);
  if (Format == nullptr || ((UINTN)Format & 0x01) != 0) {
    return 0;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  ASSERT (Console != ((void *) 0));
  CHAR16 *Buffer = (CHAR16 *)AllocateBootPool(gConsolePrintBufferSize);
  ASSERT (Buffer != ((void *) 0));
  // No return below releases the buffer by hand; that is left to this guard.
  PoolPointer<CHAR16> BufferGuard(Buffer);
  if (Console == nullptr || Buffer == nullptr) {
    return 0;
  }

  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = StrFormatV(Buffer, gConsolePrintBufferSize, Format, Marker);
  VA_END(Marker);
  if (Length == 0) {
    return 0;
  }
  EFI_STATUS Status = Console->OutputString(Console, Buffer);
  return EFI_ERROR (Status) ? 0 : Length;
}

EFIAPI CHAR16 *ConcatFormatV(const CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker) {
  ASSERT (((UINTN) FormatString & 0x01) == 0);
  if (FormatString == nullptr || ((UINTN)FormatString & 0x01) != 0) {
    return nullptr;
  }
  VA_LIST Counting;
  // Counting uses up its argument list, and the arguments are needed again for the real
  // formatting, so it works on a copy.
  VA_COPY(Counting, Marker);
  UINTN Characters = FormatCore(nullptr, 0, FMT_COUNT_ONLY | FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT,
                                (const CHAR8 *)FormatString, Counting);
  VA_END(Counting);
  // The size includes the terminator; a null String counts as an empty one, with 2 bytes.
  UINTN StartSize = String != nullptr ? StrSize(String) : sizeof(CHAR16);
  // The formatter writes at most the string limit in one go.
  if (Characters >= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
    return nullptr;
  }
  // The terminator is already in StartSize. Appending "%d" with 123 to "ab" gives 6 + 3 * 2 = 12
  // bytes.
  UINTN SizeRequired = StartSize + Characters * sizeof(CHAR16);
  CHAR16 *BufferToReturn = (CHAR16 *)AllocateBootPool(SizeRequired);
  if (BufferToReturn == nullptr) {
    return nullptr;
  }
  BufferToReturn[0] = 0;
  if (String != nullptr) {
    StrCopyS(BufferToReturn, SizeRequired / sizeof(CHAR16), String);
  }
  // Index of the old terminator, which the new text overwrites: for "ab" it is 6 / 2 - 1 = 2.
  UINTN Existing = StartSize / sizeof(CHAR16) - 1;
  StrFormatV(BufferToReturn + Existing, (Characters + 1) * sizeof(CHAR16), FormatString, Marker);
  ASSERT (StrSize(BufferToReturn)==SizeRequired);
  return BufferToReturn;
}

EFIAPI CHAR16 *ConcatFormat(const CHAR16 *String, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  CHAR16 *Result = ConcatFormatV(String, FormatString, Marker);
  VA_END(Marker);
  return Result;
}
