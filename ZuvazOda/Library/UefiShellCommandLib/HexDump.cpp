// Hexadecimal dumps in rows of 16 bytes: printed at the cursor, or appended
// to a string.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

// Cuts a byte range into rows of at most 16 bytes and formats each one through the same row type
// and format string. PrintHexRows sends the rows to the screen, while AppendHexRows adds them to a
// pool string that it takes over and replaces row by row. They differ in the last byte shown as a
// character, 0x7E against 0x7A. With null Data neither makes a row.
constexpr UINTN kRowBytes = 16;
constexpr const CHAR16 *kRowFormat = u"%*a%08X: %-48a *%a*\r\n";

// The hex column ("41 42 ... 48-49 ...") and the character column of one
// row, each terminated.
struct HexRow {
  // Three characters for each byte and a terminator. A short row ends early and %-48a pads it,
  // which keeps the character column aligned.
  CHAR8 Hex[kRowBytes * 3 + 1] = {};
  CHAR8 Chars[kRowBytes + 1] = {};

  HexRow(const UINT8 *Bytes, UINTN Count, UINT8 LastPrintable) {
    static constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
    for (UINTN Index = 0; Index < Count; Index++) {
      Hex[Index * 3] = kDigits[Bytes[Index] >> 4];
      Hex[Index * 3 + 1] = kDigits[Bytes[Index] & 0x0F];
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      Chars[Index] = Bytes[Index] >= 0x20 && Bytes[Index] <= LastPrintable ? (CHAR8)Bytes[Index] : '.';
    }
  }
};

}  // namespace

EFIAPI VOID PrintHexRows(UINTN Indent, UINTN Offset, UINTN DataSize, CONST VOID *Data) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Done = 0; Bytes != nullptr && Done < DataSize;) {
    UINTN Count = MIN(kRowBytes, DataSize - Done);
    HexRow Row(Bytes + Done, Count, 0x7E);
    ShellPrintFormatAt(-1, -1, kRowFormat, Indent, "", (UINTN)(Offset & 0xFFFFFFFF), Row.Hex, Row.Chars);
    Done += Count;
    Offset += Count;
  }
}

EFIAPI CHAR16 *AppendHexRows(CHAR16 *Buffer, UINTN DataSize, CONST VOID *Data) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINTN Offset = 0;
  for (UINTN Done = 0; Bytes != nullptr && Done < DataSize;) {
    UINTN Count = MIN(kRowBytes, DataSize - Done);
    HexRow Row(Bytes + Done, Count, 0x7A);
    CHAR16 *Longer = ConcatFormat(Buffer, kRowFormat, (UINTN)7, "", (UINTN)(Offset & 0xFFFFFFFF), Row.Hex,
                                  Row.Chars);
    // The old string is released even when ConcatFormat failed, so after a null return the caller
    // has nothing left to free.
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
    }
    Buffer = Longer;
    if (Buffer == nullptr) {
      return nullptr;
    }
    Done += Count;
    Offset += Count;
  }
  return Buffer;
}
