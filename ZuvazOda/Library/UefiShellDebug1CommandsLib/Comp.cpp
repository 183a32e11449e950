// comp: compares two files byte by byte, reports where they differ and
// finds the place where they agree again after each difference.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

constexpr CONST CHAR16 *kCommand = u"comp";

constexpr SHELL_OPTION_ROW kOptions[] = {{u"-n", OptValue}, {u"-s", OptValue}, {nullptr, OptEnd}};

enum class CompareState { Same, Differing, Resyncing };

// Prints one file's side of a difference: its label and name, the 1-based
// position of the first differing byte, the bytes in hexadecimal (" <EOF>"
// when the file ended first) and as characters.
VOID PrintDifferenceBlock(CONST UINT8 *Buffer, UINTN Count, UINT64 Start, UINTN Size, CONST CHAR16 *FileName,
                          CONST CHAR16 *Label) {
  ShellPrintFormatAt(-1, -1, u"%s: %s\r\n  %08Lx:", Label, FileName, Start);
  for (UINTN Index = 0; Index < Count; Index++) {
    ShellPrintFormatAt(-1, -1, u" %02x", Buffer[Index]);
  }
  if (Count < Size) {
    DEBUG1_PRINT(STRING_TOKEN(STR_COMP_END_OF_FILE));
  }
  ShellPrintFormatAt(-1, -1, u"    *");
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Char = (Buffer[Index] >= 0x20 && Buffer[Index] <= 0x7E) ? Buffer[Index] : u'.';
    ShellPrintFormatAt(-1, -1, u"%c", Char);
  }
  ShellPrintFormatAt(-1, -1, u"*\r\n");
}

// A count of "-n" or "-s": a number above 0, decimal or "0x" hexadecimal.
BOOLEAN ReadCount(CONST CHAR16 *Text, UINT64 *Value) {
  BOOLEAN Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  return ShellParseNumber(Text, Value, Hex, TRUE) == EFI_SUCCESS && *Value > 0;
}

// Opens a file found along the path for reading, with the messages of the
// command when it cannot be.
SHELL_STATUS OpenInput(CONST CHAR16 *Name, ShellFile &File, PoolBuffer<CHAR16> &Path) {
  Path.Reset(ShellLocateOnPath(Name));
  if (!Path) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), kCommand, Name);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(ShellOpenNamedFile(Path.Get(), File.Out(), EFI_FILE_MODE_READ, 0))) {
    File.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, Name);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Reads one byte; FALSE at the end of the file.
BOOLEAN ReadByte(SHELL_FILE_HANDLE File, UINT8 *Byte) {
  UINTN Size = 1;
  return !EFI_ERROR(ShellFileRead(File, &Size, Byte)) && Size == 1;
}

}  // namespace

SHELL_STATUS EFIAPI CompCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Count() > 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() < 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  ShellFile File1;
  ShellFile File2;
  PoolBuffer<CHAR16> Path1;
  PoolBuffer<CHAR16> Path2;
  SHELL_STATUS First = OpenInput(Options.Positional(1), File1, Path1);
  SHELL_STATUS Second = OpenInput(Options.Positional(2), File2, Path2);
  if (First != SHELL_SUCCESS || Second != SHELL_SUCCESS) {
    return First != SHELL_SUCCESS ? First : Second;
  }
  UINT64 Size1 = 0;
  UINT64 Size2 = 0;
  ShellQueryFileSize(File1.Get(), &Size1);
  ShellQueryFileSize(File2.Get(), &Size2);

  // The difference counter is 64 bits wide, so that "-n all" never wraps
  // it back to a small number (which would also end the comparison early).
  UINT64 Limit = 10;
  UINT64 BlockSize = 4;
  if (Options.Has(u"-n")) {
    CONST CHAR16 *Text = Options.Value(u"-n");
    if (Text == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, u"-n");
      return SHELL_INVALID_PARAMETER;
    }
    if (StrLen(Text) == 3 && (Text[0] | 0x20) == u'a' && (Text[1] | 0x20) == u'l' && (Text[2] | 0x20) == u'l') {
      Limit = MAX_UINT64;
    } else if (!ReadCount(Text, &Limit)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), kCommand, Text, u"-n");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Options.Has(u"-s")) {
    CONST CHAR16 *Text = Options.Value(u"-s");
    if (Text == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    if (!ReadCount(Text, &BlockSize)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), kCommand, Text, u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Larger = Size1 > Size2 ? Size1 : Size2;
    if (BlockSize > Larger) {
      BlockSize = Larger;
    }
  }
  if (BlockSize == 0) {
    BlockSize = 1;  // two empty files: nothing is ever stored
  }
  if (BlockSize > MAX_UINT32) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Size = (UINTN)BlockSize;
  PoolBuffer<UINT8> Buffer1((UINT8 *)AllocateClearedPool(Size));
  PoolBuffer<UINT8> Buffer2((UINT8 *)AllocateClearedPool(Size));
  if (!Buffer1 || !Buffer2) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINT8 *Data1 = Buffer1.Get();
  UINT8 *Data2 = Buffer2.Get();
  UINTN Fill1 = 0;
  UINTN Fill2 = 0;
  UINT64 Position = 0;
  UINT64 Start = 0;
  UINT64 Differences = 0;
  CompareState State = CompareState::Same;
  while (Differences < Limit) {
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
    UINT8 Byte1 = 0;
    UINT8 Byte2 = 0;
    BOOLEAN Got1 = ReadByte(File1.Get(), &Byte1);
    BOOLEAN Got2 = ReadByte(File2.Get(), &Byte2);
    Position++;
    BOOLEAN Store = TRUE;
    if (!Got1 && Fill1 == 0) {
      if ((Fill2 == 0 && !Got2) || State == CompareState::Resyncing) {
        break;
      }
    } else if (State == CompareState::Resyncing) {
      if (!Got1 || !Got2) {
        break;
      }
      if (Byte1 == Byte2) {
        State = CompareState::Same;
      }
      Store = FALSE;
    }
    if (Store) {
      if (State == CompareState::Same) {
        if (Byte1 != Byte2 || Got1 != Got2) {
          Start = Position;
          State = CompareState::Differing;
        }
      }
      if (State == CompareState::Differing) {
        if (Got1 && Fill1 < Size) {
          Data1[Fill1++] = Byte1;
        }
        if (Got2 && Fill2 < Size) {
          Data2[Fill2++] = Byte2;
        }
      }
    }
    if (State == CompareState::Differing && (Fill1 == Size || Fill2 == Size || (!Got1 && !Got2))) {
      Differences++;
      DEBUG1_PRINT(STRING_TOKEN(STR_COMP_DIFFERENCE_POINT), (UINT32)Differences);
      PrintDifferenceBlock(Data1, Fill1, Start, Size, Path1.Get(), u"File1");
      PrintDifferenceBlock(Data2, Fill2, Start, Size, Path2.Get(), u"File2");
      if (Fill1 == 0 || Fill2 == 0) {
        break;
      }
      // Look for the first place after the start where both agree again,
      // and from there for the next byte where they do not.
      UINTN Shorter = Fill1 < Fill2 ? Fill1 : Fill2;
      UINTN Longer = Fill1 > Fill2 ? Fill1 : Fill2;
      UINTN Agree = 1;
      while (Agree < Shorter && Data1[Agree] != Data2[Agree]) {
        Agree++;
      }
      UINTN Drop = Longer;  // what was shown and need not be kept
      if (Agree >= Shorter) {
        State = CompareState::Resyncing;
      } else {
        UINTN Unequal = Agree;
        while (Unequal < Longer && Data1[Unequal] == Data2[Unequal]) {
          Unequal++;
        }
        if (Unequal >= Longer) {
          State = CompareState::Same;
        } else {
          Start += Unequal;
          Drop = Unequal;
        }
      }
      // Keep the bytes from the new start on, at the front.
      UINTN Keep1 = Fill1 > Drop ? Fill1 - Drop : 0;
      UINTN Keep2 = Fill2 > Drop ? Fill2 - Drop : 0;
      CopyBytes(Data1, Data1 + Fill1 - Keep1, Keep1);
      ZeroBytes(Data1 + Keep1, Size - Keep1);
      CopyBytes(Data2, Data2 + Fill2 - Keep2, Keep2);
      ZeroBytes(Data2 + Keep2, Size - Keep2);
      Fill1 = Keep1;
      Fill2 = Keep2;
    }
  }
  DEBUG1_PRINT(STRING_TOKEN(Differences == 0 ? STR_COMP_FOOTER_PASS : STR_COMP_FOOTER_FAIL));
  return SHELL_SUCCESS;
}
