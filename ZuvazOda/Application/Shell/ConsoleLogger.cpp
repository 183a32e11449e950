// The console logger: forwards every text-output call to the real console,
// keeps a scroll-back history of what was shown, and carries the Shell's
// page break, Ctrl-S halt and "-noconsoleout".
#include "ConsoleLogger.h"

#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

namespace {

// The logger record of one of its members' This, or NULL (after the
// "CR has Bad Signature" report) when This is not the logger.
CONSOLE_LOGGER_STATE *LoggerOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  CONSOLE_LOGGER_STATE *Info = CR(This, CONSOLE_LOGGER_STATE, LoggerConOut, kConsoleLoggerSignature);
  return Info->Signature == kConsoleLoggerSignature ? Info : nullptr;
}

BOOLEAN NoConsoleOut() { return (ShellInfoObject.ShellInitSettings.OptionBits & ShellOptionNoConsoleOut) != 0; }

// Rows of history the buffers hold.
UINTN TotalRows(const CONSOLE_LOGGER_STATE *Info) { return Info->RowsPerScreen * Info->ScreenCount; }

// The first character of history row Row.
CHAR16 *TextRow(CONSOLE_LOGGER_STATE *Info, UINTN Row) {
  return Info->TextBuffer + Row * (Info->ColumnsPerScreen + 2);
}
INT32 *AttribRow(CONSOLE_LOGGER_STATE *Info, UINTN Row) { return Info->AttribBuffer + Row * Info->ColumnsPerScreen; }

// Whether the history records Char in a cell (the line feed, carriage
// return, backspace and the end of the text move the cursor instead).
BOOLEAN IsPlainCharacter(CHAR16 Char) {
  return Char != 0 && Char != CHAR_LINEFEED && Char != CHAR_CARRIAGE_RETURN && Char != CHAR_BACKSPACE;
}

// The system table changed: its header CRC is computed again.
VOID RecomputeSystemTableCrc() {
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Crc;
}

VOID FreeBuffers(CONSOLE_LOGGER_STATE *Info) {
  if (Info->TextBuffer != nullptr) {
    ReleasePool(Info->TextBuffer);
  }
  if (Info->AttribBuffer != nullptr) {
    ReleasePool(Info->AttribBuffer);
  }
  Info->TextBuffer = nullptr;
  Info->AttribBuffer = nullptr;
  Info->BufferSize = 0;
  Info->AttribSize = 0;
  Info->BuffersDue = FALSE;
}

// Whether the history has its rows: taken, every cell never written, the
// first time something needs them after the set-up asked for them. A Shell
// that shows nothing (a script run to its exit) never takes them.
BOOLEAN HistoryReady(CONSOLE_LOGGER_STATE *Info) {
  if (Info->TextBuffer != nullptr && Info->AttribBuffer != nullptr) {
    return TRUE;
  }
  if (!Info->BuffersDue) {
    return FALSE;
  }
  Info->BuffersDue = FALSE;
  UINTN Total = TotalRows(Info);
  UINTN BufferSize = 2 * Total * (Info->ColumnsPerScreen + 2);
  UINTN AttribSize = 4 * Total * Info->ColumnsPerScreen;
  Info->TextBuffer = (CHAR16 *)AllocateClearedPool(BufferSize);
  Info->AttribBuffer = (INT32 *)AllocateClearedPool(AttribSize);
  if (Info->TextBuffer == nullptr || Info->AttribBuffer == nullptr) {
    FreeBuffers(Info);
    return FALSE;
  }
  Info->BufferSize = BufferSize;
  Info->AttribSize = AttribSize;
  return TRUE;
}

// A new line in the history: the cursor moves down a row, the live screen
// follows it, and at the end of the history everything moves up a row.
VOID KeepLineFeed(CONSOLE_LOGGER_STATE *Info) {
  UINTN Total = TotalRows(Info);
  UINTN Columns = Info->ColumnsPerScreen;
  if ((UINTN)Info->HistoryMode.CursorRow + 1 >= Total) {
    CopyBytes(Info->AttribBuffer, AttribRow(Info, 1), (Total - 1) * Columns * sizeof(INT32));
    INT32 *Last = AttribRow(Info, Total - 1);
    for (UINTN Column = 0; Column < Columns; Column++) {
      Last[Column] = Info->HistoryMode.Attribute;
    }
    CopyBytes(Info->TextBuffer, TextRow(Info, 1), (Total - 1) * (Columns + 2) * sizeof(CHAR16));
    CHAR16 *LastText = TextRow(Info, Total - 1);
    for (UINTN Column = 0; Column < Columns; Column++) {
      LastText[Column] = u' ';
    }
    return;
  }
  if ((UINTN)Info->HistoryMode.CursorRow == Info->OriginalStartRow + Info->RowsPerScreen - 1) {
    Info->OriginalStartRow++;
    Info->CurrentStartRow++;
  }
  Info->HistoryMode.CursorRow++;
}

// Writes one text to the real console with the cursor hidden state and
// position of a redraw; an error is the redraw's result.
EFI_STATUS DrawRun(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, INT32 Attribute, UINTN Column, UINTN Row, CHAR16 *Run) {
  Out->SetAttribute(Out, (UINTN)Attribute);
  Out->SetCursorPosition(Out, Column, Row);
  return Out->OutputString(Out, Run);
}

// The page-break prompt. Success to go on; EFI_DEVICE_ERROR when the user
// quits (output is then refused and the execution break signalled) or no
// answer came.
EFI_STATUS PageBreakPrompt(CONSOLE_LOGGER_STATE *Info) {
  ShellInfoObject.PageBreakEnabled = FALSE;
  SHELL_PROMPT_ANSWER *Answer = nullptr;
  EFI_STATUS Status =
      ShellAskUserHii(PromptQuitContinue, kShellStringQuitContinue, ShellInfoObject.HiiHandle, (VOID **)&Answer);
  ShellInfoObject.PageBreakEnabled = TRUE;
  SHELL_PROMPT_ANSWER Given = Answer != nullptr ? *Answer : AnswerNone;
  if (Answer != nullptr) {
    ReleasePool(Answer);
  }
  if (EFI_ERROR(Status) || Given == AnswerNone) {
    return EFI_DEVICE_ERROR;
  }
  if (Given == AnswerQuit) {
    Info->OutputEnabled = FALSE;
    if (ShellInfoObject.NewEfiShellProtocol != nullptr && ShellInfoObject.NewEfiShellProtocol->ExecutionBreak != nullptr) {
      gBS->SignalEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    }
    return EFI_DEVICE_ERROR;
  }
  Info->PageRowCount = 0;
  return EFI_SUCCESS;
}

// Output with page break on: the text goes out a row at a time, and a full
// screen of rows asks whether to go on. The row count follows the text
// with a column of its own, starting from the real cursor; the real
// console's mode record is left to the real console.
EFI_STATUS WriteWithPageBreak(const CHAR16 *String, CONSOLE_LOGGER_STATE *Info) {
  PoolPointer<CHAR16> Copy((CHAR16 *)AllocatePoolCopy(StrSize(String), String));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Columns = Info->ColumnsPerScreen;
  UINTN Column = Info->OldConOut->Mode != nullptr ? (UINTN)Info->OldConOut->Mode->CursorColumn : 0;
  CHAR16 *Segment = Copy.Get();
  // Writes the pending segment up to and including *Walk.
  auto WriteThrough = [&](CHAR16 *Walk) -> EFI_STATUS {
    CHAR16 Saved = Walk[1];
    Walk[1] = 0;
    EFI_STATUS Status = ConsoleLoggerForward(Segment, Info);
    Walk[1] = Saved;
    Segment = Walk + 1;
    return Status;
  };
  for (CHAR16 *Walk = Copy.Get(); *Walk != 0; Walk++) {
    BOOLEAN RowDone = FALSE;
    if (*Walk == CHAR_BACKSPACE) {
      if (Column > 0) {
        Column--;
      }
    } else if (*Walk == CHAR_LINEFEED) {
      RowDone = TRUE;
    } else if (*Walk == CHAR_CARRIAGE_RETURN) {
      Column = 0;
    } else {
      Column++;
      if (Columns > 0 && Column == Columns - 1) {
        RowDone = TRUE;
        Column = 0;
      }
    }
    if (RowDone) {
      EFI_STATUS Status = WriteThrough(Walk);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Info->PageRowCount++;
    }
    if (Info->RowsPerScreen > 0 && Info->PageRowCount == Info->RowsPerScreen - 1) {
      EFI_STATUS Status = PageBreakPrompt(Info);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Column = Info->OldConOut->Mode != nullptr ? (UINTN)Info->OldConOut->Mode->CursorColumn : 0;
    }
  }
  if (*Segment != 0) {
    return ConsoleLoggerForward(Segment, Info);
  }
  return EFI_SUCCESS;
}

// Ctrl-S: while the halt is requested, output waits for a key; another
// Ctrl-S keeps it waiting, any other key ends the halt and is consumed.
VOID WaitWhileHalted() {
  // Without a halt there is nothing to wait for: the console input is not
  // looked at on every write.
  if (!ShellInfoObject.HaltOutput) {
    return;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  if (gST->ConsoleInHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid), (VOID **)&InputEx))) {
    return;
  }
  while (ShellInfoObject.HaltOutput) {
    ShellInfoObject.HaltOutput = FALSE;
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index))) {
      return;
    }
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      return;
    }
    UINT32 Shift = Key.KeyState.KeyShiftState;
    if (Key.Key.UnicodeChar == u's' && Key.Key.ScanCode == SCAN_NULL &&
        (Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
         Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED))) {
      ShellInfoObject.HaltOutput = TRUE;
    }
  }
}

// --- The members of LoggerConOut -------------------------------------------

EFI_STATUS EFIAPI LoggerReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Info->OldConOut->Reset(Info->OldConOut, ExtendedVerification);
  if (!EFI_ERROR(Status)) {
    ConsoleLoggerClearBuffers(Info);
    if (ExtendedVerification) {
      Info->OriginalStartRow = 0;
      Info->CurrentStartRow = 0;
    }
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  WaitWhileHalted();
  if (!Info->OutputEnabled) {
    return EFI_DEVICE_ERROR;
  }
  if (!ShellInfoObject.PageBreakEnabled) {
    return ConsoleLoggerForward(String, Info);
  }
  return WriteWithPageBreak(String, Info);
}

EFI_STATUS EFIAPI LoggerTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Info->OldConOut->TestString(Info->OldConOut, String);
}

EFI_STATUS EFIAPI LoggerQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                  UINTN *Rows) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Info->OldConOut->QueryMode(Info->OldConOut, ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

EFI_STATUS EFIAPI LoggerSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Info->OldConOut->SetMode(Info->OldConOut, ModeNumber);
  if (!EFI_ERROR(Status)) {
    Info->LoggerConOut.Mode = Info->OldConOut->Mode;
    ConsoleLoggerClearBuffers(Info);
    Info->OriginalStartRow = 0;
    Info->CurrentStartRow = 0;
    LoggerClearScreen(This);
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Info->OldConOut->SetAttribute(Info->OldConOut, Attribute);
  if (!EFI_ERROR(Status)) {
    Info->HistoryMode.Attribute = (INT32)Attribute;
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Info->OldConOut->ClearScreen(Info->OldConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HistoryReady(Info)) {
    // The rows of the live screen and below it are blanked; those above it
    // stay for scrolling back.
    UINTN Total = TotalRows(Info);
    INT32 Attribute = Info->OldConOut->Mode != nullptr ? Info->OldConOut->Mode->Attribute : Info->HistoryMode.Attribute;
    for (UINTN Row = Info->CurrentStartRow, Count = 0; Row < Total && Count < Total - Info->OriginalStartRow;
         Row++, Count++) {
      CHAR16 *Text = TextRow(Info, Row);
      INT32 *Attributes = AttribRow(Info, Row);
      for (UINTN Column = 0; Column < Info->ColumnsPerScreen; Column++) {
        Text[Column] = u' ';
        Attributes[Column] = Attribute;
      }
    }
  }
  Info->HistoryMode.CursorColumn = 0;
  Info->HistoryMode.CursorRow = (INT32)Info->OriginalStartRow;
  return Status;
}

EFI_STATUS EFIAPI LoggerSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Info->OldConOut->SetCursorPosition(Info->OldConOut, Column, Row);
  if (!EFI_ERROR(Status)) {
    Info->HistoryMode.CursorColumn = (INT32)Column;
    Info->HistoryMode.CursorRow = (INT32)(Row + Info->OriginalStartRow);
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  CONSOLE_LOGGER_STATE *Info = LoggerOf(This);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Info->OldConOut->EnableCursor(Info->OldConOut, Visible);
  if (!EFI_ERROR(Status)) {
    Info->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}

}  // namespace

EFI_STATUS ConsoleLoggerClearBuffers(CONSOLE_LOGGER_STATE *Info) {
  FreeBuffers(Info);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Info->OldConOut;
  EFI_STATUS Status = Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Columns == 0 || Rows == 0) {
    return EFI_UNSUPPORTED;
  }
  Info->ColumnsPerScreen = Columns;
  Info->RowsPerScreen = Rows;
  Info->HistoryMode = *Out->Mode;
  Info->BuffersDue = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLoggerKeepText(const CHAR16 *Text, CONSOLE_LOGGER_STATE *Info) {
  if (Text == nullptr || !HistoryReady(Info)) {
    return EFI_SUCCESS;
  }
  UINTN Columns = Info->ColumnsPerScreen;
  for (; *Text != 0; Text++) {
    switch (*Text) {
      case CHAR_LINEFEED:
        KeepLineFeed(Info);
        break;
      case CHAR_CARRIAGE_RETURN:
        Info->HistoryMode.CursorColumn = 0;
        break;
      case CHAR_BACKSPACE:
        if (Info->HistoryMode.CursorColumn > 0) {
          Info->HistoryMode.CursorColumn--;
        }
        break;
      default: {
        if ((UINTN)Info->HistoryMode.CursorColumn >= Columns) {
          Info->HistoryMode.CursorColumn = 0;
          KeepLineFeed(Info);
        }
        // The characters up to the next control character, or to the end of
        // the row, go in together.
        UINTN Column = (UINTN)Info->HistoryMode.CursorColumn;
        UINTN Run = 1;
        while (Column + Run < Columns && IsPlainCharacter(Text[Run])) {
          Run++;
        }
        CopyBytes(TextRow(Info, (UINTN)Info->HistoryMode.CursorRow) + Column, Text, Run * sizeof(CHAR16));
        INT32 *Attributes = AttribRow(Info, (UINTN)Info->HistoryMode.CursorRow) + Column;
        for (UINTN Index = 0; Index < Run; Index++) {
          Attributes[Index] = Info->HistoryMode.Attribute;
        }
        Info->HistoryMode.CursorColumn += (INT32)Run;
        Text += Run - 1;
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLoggerForward(const CHAR16 *Text, CONSOLE_LOGGER_STATE *Info) {
  EFI_STATUS Status = Info->OldConOut->OutputString(Info->OldConOut, const_cast<CHAR16 *>(Text));
  if (!EFI_ERROR(Status)) {
    ConsoleLoggerKeepText(Text, Info);
  }
  return Status;
}

EFI_STATUS ConsoleLoggerPage(CONSOLE_LOGGER_STATE *Info) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Info->OldConOut;
  if (!HistoryReady(Info)) {
    return EFI_NOT_READY;
  }
  INT32 SavedAttribute = Out->Mode->Attribute;
  Out->EnableCursor(Out, FALSE);
  Out->SetCursorPosition(Out, 0, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Columns = Info->ColumnsPerScreen;
  for (UINTN ScreenRow = 0; ScreenRow < Info->RowsPerScreen; ScreenRow++) {
    UINTN Row = Info->CurrentStartRow + ScreenRow;
    if (Row >= TotalRows(Info)) {
      break;
    }
    CHAR16 *Text = TextRow(Info, Row);
    INT32 *Attributes = AttribRow(Info, Row);
    // The bottom-right cell is never written: that would scroll the screen.
    BOOLEAN LastRow = ScreenRow + 1 == Info->RowsPerScreen;
    CHAR16 SavedLast = Text[Columns - 1];
    if (LastRow) {
      Text[Columns - 1] = 0;
    }
    UINTN Column = 0;
    while (Column < Columns) {
      if (Text[Column] == 0) {
        Column++;
        continue;
      }
      UINTN End = Column + 1;
      while (End < Columns && Text[End] != 0 && Attributes[End] == Attributes[Column]) {
        End++;
      }
      CHAR16 Saved = Text[End];
      Text[End] = 0;
      EFI_STATUS Drawn = DrawRun(Out, Attributes[Column], Column, ScreenRow, Text + Column);
      Text[End] = Saved;
      ASSERT_EFI_ERROR(Drawn);
      if (EFI_ERROR(Drawn)) {
        Status = Drawn;
      }
      Column = End;
    }
    if (LastRow) {
      Text[Columns - 1] = SavedLast;
    }
  }
  if (Info->CurrentStartRow != Info->OriginalStartRow) {
    Out->SetAttribute(Out, (UINTN)SavedAttribute);
    return Status;
  }
  Out->SetAttribute(Out, (UINTN)Info->HistoryMode.Attribute);
  Out->SetCursorPosition(Out, (UINTN)Info->HistoryMode.CursorColumn,
                         (UINTN)Info->HistoryMode.CursorRow - Info->OriginalStartRow);
  EFI_STATUS Shown = Out->EnableCursor(Out, Info->HistoryMode.CursorVisible);
  return EFI_ERROR(Status) ? Status : Shown;
}

EFI_STATUS ConsoleLoggerScroll(BOOLEAN TowardLive, CONSOLE_LOGGER_STATE *Info) {
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Step = Info->RowsPerScreen / 2;
  UINTN Distance = TowardLive ? Info->OriginalStartRow - Info->CurrentStartRow : Info->CurrentStartRow;
  UINTN Move = Step < Distance ? Step : Distance;
  if (Move == 0) {
    return EFI_SUCCESS;
  }
  Info->OldConOut->ClearScreen(Info->OldConOut);
  if (TowardLive) {
    Info->CurrentStartRow += Move;
  } else {
    Info->CurrentStartRow -= Move;
  }
  return ConsoleLoggerPage(Info);
}

VOID ConsoleLoggerLeaveHistory(CONSOLE_LOGGER_STATE *Info) {
  if (Info == nullptr || Info->CurrentStartRow == Info->OriginalStartRow) {
    return;
  }
  Info->OldConOut->ClearScreen(Info->OldConOut);
  Info->CurrentStartRow = Info->OriginalStartRow;
  ConsoleLoggerPage(Info);
}

EFI_STATUS ConsoleLoggerAttach() {
  CONSOLE_LOGGER_STATE *Info = (CONSOLE_LOGGER_STATE *)AllocateClearedPool(sizeof(CONSOLE_LOGGER_STATE));
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Info->Signature = kConsoleLoggerSignature;
  Info->OldConOut = gST->ConOut;
  Info->OldConOutHandle = gST->ConsoleOutHandle;
  // At least one screen, so that the history always has rows.
  Info->ScreenCount = ShellInfoObject.LogScreenCount != 0 ? ShellInfoObject.LogScreenCount : 1;
  Info->LoggerConOut.Reset = LoggerReset;
  Info->LoggerConOut.OutputString = LoggerOutputString;
  Info->LoggerConOut.TestString = LoggerTestString;
  Info->LoggerConOut.QueryMode = LoggerQueryMode;
  Info->LoggerConOut.SetMode = LoggerSetMode;
  Info->LoggerConOut.SetAttribute = LoggerSetAttribute;
  Info->LoggerConOut.ClearScreen = LoggerClearScreen;
  Info->LoggerConOut.SetCursorPosition = LoggerSetCursorPosition;
  Info->LoggerConOut.EnableCursor = LoggerEnableCursor;
  Info->LoggerConOut.Mode = Info->OldConOut->Mode;
  Info->OutputEnabled = TRUE;

  EFI_STATUS Status = ConsoleLoggerClearBuffers(Info);
  if (EFI_ERROR(Status)) {
    FreeBuffers(Info);
    ReleasePool(Info);
    return Status;
  }
  EFI_HANDLE Handle = gImageHandle;
  Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), EFI_NATIVE_INTERFACE,
                                         &Info->LoggerConOut);
  if (EFI_ERROR(Status)) {
    FreeBuffers(Info);
    ReleasePool(Info);
    return Status;
  }
  gST->ConsoleOutHandle = gImageHandle;
  gST->ConOut = &Info->LoggerConOut;
  RecomputeSystemTableCrc();
  ShellInfoObject.ConsoleInfo = Info;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLoggerDetach() {
  CONSOLE_LOGGER_STATE *Info = ShellInfoObject.ConsoleInfo;
  if (Info == nullptr) {
    return EFI_SUCCESS;
  }
  FreeBuffers(Info);
  gST->ConsoleOutHandle = Info->OldConOutHandle;
  gST->ConOut = Info->OldConOut;
  RecomputeSystemTableCrc();
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(gImageHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), &Info->LoggerConOut);
  ReleasePool(Info);
  ShellInfoObject.ConsoleInfo = nullptr;
  return Status;
}
