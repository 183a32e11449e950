// type: prints files as ASCII or UCS-2 text.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Prints files in chunks, as ASCII or UCS-2 text. TypeCommand opens each argument as a list of
// files, skips directories with a message, and hands the others to PrintFile, which reads a chunk,
// settles the text mode if no option did, and prints what ConvertChunk makes of it. After an
// argument fails, later ones are still opened but only closed again.
constexpr SHELL_OPTION_ROW kTypeOptions[] = {{u"-a", OptFlag}, {u"-u", OptFlag}, {nullptr, OptEnd}};

// An even size, so that a full chunk never splits a two-byte character.
constexpr UINTN kChunkSize = 4096;

enum class TextMode { Undecided, Ascii, Ucs2 };

// Turns one chunk of the file into printable text in Out (room for two
// characters per input unit and a terminator).
VOID ConvertChunk(const UINT8 *Chunk, UINTN Size, TextMode Mode, CHAR16 *Out) {
  UINTN Length = 0;
  if (Mode == TextMode::Ascii) {
    for (UINTN Index = 0; Index < Size; Index++) {
      UINT8 Byte = Chunk[Index];
      // A line feed without a carriage return before it gets one, so "a\nb" becomes "a\r\nb" and
      // the next line starts at the left edge.
      if (Byte == '\n' && (Index == 0 || Chunk[Index - 1] != '\r')) {
        Out[Length++] = u'\r';
        Out[Length++] = u'\n';
      } else if (Byte == '\r' || Byte == '\n' || (Byte >= 0x20 && Byte <= 0x7E)) {
        // Outside line ends only 0x20 to 0x7E passes; any other byte is shown as a dot.
        Out[Length++] = Byte;
      } else {
        Out[Length++] = u'.';
      }
    }
  } else {
    // Counts whole characters, so an odd last byte is left out.
    UINTN Count = Size / sizeof(CHAR16);
    UINTN Index = 0;
    CHAR16 Before = 0;
    for (; Index < Count; Index++) {
      // The low byte comes first: 0x41 0x00 gives 0x0041, the letter A.
      CHAR16 Char = (CHAR16)(Chunk[2 * Index] | (Chunk[2 * Index + 1] << 8));
      // The byte order mark is no text and is not printed.
      if (Index == 0 && Char == 0xFEFF) {
        Before = 0;
        continue;
      }
      if (Char == u'\n' && Before != u'\r') {
        Out[Length++] = u'\r';
        Out[Length++] = u'\n';
      } else if (Char == u'\r' || Char == u'\n' || Char > 0x1F) {
        Out[Length++] = Char;
      } else {
        Out[Length++] = u'.';
      }
      Before = Char;
    }
  }
  Out[Length] = 0;
}

// Prints one open file. SHELL_SUCCESS, or SHELL_INVALID_PARAMETER after
// its message.
SHELL_STATUS PrintFile(SHELL_FILE_HANDLE Handle, CONST CHAR16 *FileName, TextMode Mode) {
  PoolPointer<UINT8> Chunk(static_cast<UINT8 *>(AllocateClearedPool(kChunkSize)));
  // In the worst case each of the 4096 bytes is a bare line feed that turns into two characters,
  // plus the terminator.
  PoolPointer<CHAR16> Text(static_cast<CHAR16 *>(AllocateClearedPool((2 * kChunkSize + 1) * sizeof(CHAR16))));
  if (!Chunk || !Text) {
    LEVEL3_PRINT(STRING_TOKEN(STR_TYP_ERROR), u"type", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (FileFunctionMap.SetFilePosition != nullptr) {
    FileFunctionMap.SetFilePosition(Handle, 0);
  }
  UINTN Size = kChunkSize;
  // A full chunk means that more may follow, and a short one ends the file. A file of exactly 4096
  // bytes takes a second read, which gives size 0 and prints nothing.
  while (Size == kChunkSize && !ShellBreakRequested()) {
    ZeroBytes(Chunk.Get(), kChunkSize);
    Size = kChunkSize;
    if (EFI_ERROR(ShellFileRead(Handle, &Size, Chunk.Get()))) {
      LEVEL3_PRINT(STRING_TOKEN(STR_TYP_ERROR), u"type", FileName);
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    if (Mode == TextMode::Undecided) {
      // Decided on the first chunk alone, because Mode is no longer Undecided afterwards. The
      // bytes FF FE mean UCS-2; anything else, an empty file included, is taken as ASCII.
      Mode = (Size >= 2 && Chunk.Get()[0] == 0xFF && Chunk.Get()[1] == 0xFE) ? TextMode::Ucs2 : TextMode::Ascii;
    }
    ConvertChunk(Chunk.Get(), Size, Mode, Text.Get());
    ShellPrintFormatAt(-1, -1, u"%s", Text.Get());
  }
  ShellPrintFormatAt(-1, -1, u"\r\n");
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI TypeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kTypeOptions, u"type", TRUE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  BOOLEAN Ascii = Options.Has(u"-a");
  BOOLEAN Unicode = Options.Has(u"-u");
  if (Ascii && Unicode) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"type", u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() < 2) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"type");
    return SHELL_INVALID_PARAMETER;
  }
  // PrintFile gets the mode by value, so what it detects in one file does not carry over to the
  // next.
  TextMode Mode = Ascii ? TextMode::Ascii : Unicode ? TextMode::Ucs2 : TextMode::Undecided;
  Result = SHELL_SUCCESS;
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    CONST CHAR16 *Argument = Options.Positional(Index);
    EFI_SHELL_FILE_INFO *List = nullptr;
    EFI_STATUS Status = ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, &List);
    // An earlier argument has failed, so this one's list is only released.
    if (Result != SHELL_SUCCESS) {
      if (List != nullptr) {
        ShellCloseWildcardList(&List);
      }
      continue;
    }
    // A pattern that matches nothing is no failure; a missing file is.
    if (EFI_ERROR(Status) && (Status != EFI_NOT_FOUND || !Level3HasWildcard(Argument))) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"type", Argument);
      Result = SHELL_NOT_FOUND;
      if (List != nullptr) {
        ShellCloseWildcardList(&List);
      }
      continue;
    }
    if (List == nullptr || IsListEmpty(&List->Link)) {
      LEVEL3_PRINT(STRING_TOKEN(STR_FILE_NOT_FOUND), u"type", Argument);
      if (List != nullptr) {
        ShellCloseWildcardList(&List);
      }
      continue;
    }
    // Within one argument a file that fails does not stop the files after it; the last failure
    // gives the result.
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Node) && !ShellBreakRequested();
         Node = GetNodeAfter(&List->Link, Node)) {
      auto *File = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
      if (EFI_ERROR(File->Status) || File->Handle == nullptr) {
        LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"type", File->FileName);
        Result = SHELL_NOT_FOUND;
      } else if (IsFileHandleDirectory(File->Handle) == EFI_SUCCESS) {
        LEVEL3_PRINT(STRING_TOKEN(STR_GEN_DIR), u"type", File->FileName);
        Result = SHELL_NOT_FOUND;
      } else {
        SHELL_STATUS FileResult = PrintFile(File->Handle, File->FileName, Mode);
        if (FileResult != SHELL_SUCCESS) {
          Result = FileResult;
        }
      }
    }
    Status = ShellCloseWildcardList(&List);
    ASSERT_EFI_ERROR(Status);
  }
  // A break by the user takes precedence over any result gathered so far.
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
