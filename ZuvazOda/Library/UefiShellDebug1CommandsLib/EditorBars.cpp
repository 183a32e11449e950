// The editors' title, status and input bars and their key dispatch.
#include "EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

// The status bar's text, owned here, and its two refresh flags. TextChanged means a new message is
// waiting; NeedRefresh means the row was overwritten or not drawn yet.
EDITOR_STATUS_LINE gEditorStatus;

namespace {

CHAR16 *mTitle;

// Both strings are owned and freed by ReleasePrompt. AnswerLength is the most characters the
// answer may have, without its terminator.
struct EditorPromptState {
  CHAR16 *Prompt;
  UINTN AnswerLength;
  CHAR16 *Answer;
};
EditorPromptState mPrompt;

// Rows is a private copy, freed by ReleaseCommandKeys. ControlKeyHandlers points at the caller's
// own table, which must stay valid as long as keys are dispatched.
struct EditorKeysState {
  EDITOR_MENU_BINDING *Rows;
  UINTN RowCount;
  CONST EDITOR_COMMAND *ControlKeyHandlers;
};
EditorKeysState mKeys;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }
UINTN Attribute() { return (UINTN)Out()->Mode->Attribute; }

// The title bar's inverse video of the console's attribute.
UINTN TitleAttribute(UINTN A) { return ((A >> 4) & 0x0F) | ((A & 7) << 4); }
// The status and input bars' inverse video.
UINTN BarAttribute(UINTN A) { return (((A >> 4) & 7) | ((A & 7) << 4)) & 0x7F; }

// Frees *Text and clears it.
VOID FreeText(CHAR16 **Text) {
  if (*Text != nullptr) {
    ReleasePool(*Text);
    *Text = nullptr;
  }
}

// Prints at most Limit characters of Text at the position (-1: the
// cursor), every percent sign shown as itself.
VOID PrintLiteral(INT32 Column, INT32 Row, CONST CHAR16 *Text, UINTN Limit) {
  CHAR16 *Escaped = EscapePercent(Text, Limit);
  if (Escaped != nullptr) {
    ShellPrintFormatAt(Column, Row, u"%s", Escaped);
    ReleasePool(Escaped);
  }
}

// Draws the visible tail of the answer behind the prompt.
VOID DrawAnswerTail(UINTN LastColumn, UINTN LastRow) {
  UINTN PromptLength = StrLen(mPrompt.Prompt);
  // The last cell of the row is kept free, as writing there could scroll the screen. With 80
  // columns and a prompt of 20 characters, 59 remain for the answer.
  UINTN Room = LastColumn > PromptLength + 1 ? LastColumn - 1 - PromptLength : 0;
  UINTN Length = StrLen(mPrompt.Answer);
  // An answer that is too long shows its end, where typing happens: 70 characters in a room of 59
  // are shown from index 11.
  CONST CHAR16 *Shown = Length > Room ? mPrompt.Answer + (Length - Room) : mPrompt.Answer;
  UINTN ShownLength = StrLen(Shown);
  Out()->EnableCursor(Out(), FALSE);
  PrintLiteral((INT32)PromptLength, (INT32)(LastRow - 1), Shown, ShownLength);
  // Blanks cover what a longer answer left behind, for instance after a backspace.
  for (UINTN Index = ShownLength; Index < Room; Index++) {
    ShellPrintFormatAt(-1, -1, u" ");
  }
  Out()->EnableCursor(Out(), TRUE);
  Out()->SetCursorPosition(Out(), PromptLength + ShownLength, LastRow - 1);
}

}  // namespace

// Returns a new string, to be freed by the caller, with ^ before every percent sign. Limit counts
// characters of Text, not the added ones: "50%" has length 3 and one percent sign, takes 5
// characters of memory and becomes "50^%". NULL means out of memory.
CHAR16 *EscapePercent(CONST CHAR16 *Text, UINTN Limit) {
  UINTN Length = 0;
  UINTN Percents = 0;
  while (Length < Limit && Text[Length] != 0) {
    Percents += Text[Length] == u'%' ? 1 : 0;
    Length++;
  }
  CHAR16 *Escaped = static_cast<CHAR16 *>(AllocateBootPool((Length + Percents + 1) * sizeof(CHAR16)));
  if (Escaped == nullptr) {
    return nullptr;
  }
  UINTN To = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == u'%') {
      Escaped[To++] = u'^';
    }
    Escaped[To++] = Text[Index];
  }
  Escaped[To] = 0;
  return Escaped;
}

//
// Title bar.
//
EFI_STATUS InitEditorHeader(CONST CHAR16 *Title) {
  FreeText(&mTitle);
  mTitle = ConcatFormat(nullptr, u"%s", Title);
  return mTitle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS RefreshEditorHeader(CONST CHAR16 *FileName, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified,
                               UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size) {
  UINTN Saved = Attribute();
  // Swaps the colours and drops the bright bit from the new background: 0x1F becomes 0x71.
  Out()->SetAttribute(Out(), TitleAttribute(Saved));
  BlankScreenLine(1, LastColumn, LastRow);
  if (mTitle != nullptr) {
    ShellPrintFormatAt(0, 0, u"%s ", mTitle);
  }
  if (FileName != nullptr) {
    CONST CHAR16 *Name = FileName;
    // Only the part behind the last backslash is shown; a name without one is shown whole.
    for (CONST CHAR16 *Each = FileName; *Each != 0; Each++) {
      if (*Each == u'\\') {
        Name = Each + 1;
      }
    }
    constexpr UINTN kNameField = 20;
    UINTN Length = StrLen(Name);
    // Both branches fill 23 columns, so the fields to the right stand still: a short name is
    // padded to 20 and gets three blanks, a long one gives 17 characters, three dots and three
    // blanks.
    if (Length <= kNameField) {
      PrintLiteral(-1, -1, Name, Length);
      ShellPrintFormatAt(-1, -1, u"   ");
      for (UINTN Index = Length; Index < kNameField; Index++) {
        ShellPrintFormatAt(-1, -1, u" ");
      }
    } else {
      PrintLiteral(-1, -1, Name, kNameField - 3);
      ShellPrintFormatAt(-1, -1, u"...   ");
    }
    if (Kind == EditorKindAscii || Kind == EditorKindUcs2) {
      // Both texts have the same width, as do the two read-only texts below, so a change of state
      // leaves no old letters.
      ShellPrintFormatAt(-1, -1, Kind == EditorKindAscii ? u"     ASCII     " : u"     UNICODE   ");
      ShellPrintFormatAt(-1, -1, ReadOnly ? u"ReadOnly   " : u"           ");
    } else if (Kind == EditorKindDisk || Kind == EditorKindMemory) {
      ShellPrintFormatAt(-1, -1, u"Offset %X | Size %X", Offset, Size);
    }
    if (Modified) {
      ShellPrintFormatAt(-1, -1, u"Modified");
    }
  }
  Out()->SetAttribute(Out(), Saved);
  return EFI_SUCCESS;
}

VOID ReleaseEditorHeader() { FreeText(&mTitle); }

//
// Status bar.
//
EFI_STATUS InitStatusLine() {
  gEditorStatus.NeedRefresh = TRUE;
  // The pointer is dropped, not freed, so an earlier text must have been released by
  // ReleaseStatusLine.
  gEditorStatus.Text = nullptr;
  gEditorStatus.TextChanged = FALSE;
  return SetStatusText(u"");
}

// The old text is freed before the new one is built, so Text must not be the current status text.
// If memory runs out, StatusText gives an empty string.
EFI_STATUS SetStatusText(CONST CHAR16 *Text) {
  gEditorStatus.TextChanged = TRUE;
  FreeText(&gEditorStatus.Text);
  gEditorStatus.Text = ConcatFormat(nullptr, u"%s", Text);
  return gEditorStatus.Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

CONST CHAR16 *StatusText() { return gEditorStatus.Text != nullptr ? gEditorStatus.Text : u""; }

EFI_STATUS RefreshStatusLine(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode) {
  // A message lasts until the bar has to be redrawn for another reason; without a new text the old
  // one is cleared here.
  if (!gEditorStatus.TextChanged && gEditorStatus.NeedRefresh) {
    SetStatusText(u"");
  }
  if (!gEditorStatus.NeedRefresh && !gEditorStatus.TextChanged) {
    return EFI_SUCCESS;
  }
  UINTN Saved = Attribute();
  Out()->EnableCursor(Out(), FALSE);
  Out()->SetAttribute(Out(), BarAttribute(Saved));
  BlankScreenLine(LastRow, LastColumn, LastRow);
  // The text stops before the mode field at the right end, so that a long
  // message never runs into the bottom-right cell and scrolls the screen.
  constexpr UINTN kModeField = 21;
  UINTN Room = LastColumn > kModeField ? LastColumn - kModeField : 0;
  // The value -1 for either coordinate means there is no cursor position to show; two blanks take
  // its place.
  if (Row == (UINTN)-1 || Column == (UINTN)-1) {
    ShellPrintFormatAt(0, (INT32)(LastRow - 1), u"  ");
    Room = Room > 2 ? Room - 2 : 0;
  } else {
    CHAR16 Position[48];
    StrFormat(Position, sizeof(Position), u" %d,%d       ", Row, Column);
    ShellPrintFormatAt(0, (INT32)(LastRow - 1), u"%s", Position);
    // The position gets longer with its digits, and the message loses that much room.
    UINTN Used = StrLen(Position);
    Room = Room > Used ? Room - Used : 0;
  }
  PrintLiteral(-1, -1, StatusText(), Room);
  // The field is 20 characters long and starts 21 columns from the right, so on 80 columns it
  // fills cells 59 to 78 and the last one stays empty.
  ShellPrintFormatAt((INT32)(LastColumn - 21), (INT32)(LastRow - 1), u"|%s|   Help: Ctrl-E",
                     InsertMode ? u"INS" : u"OVR");
  Out()->SetAttribute(Out(), Saved);
  Out()->EnableCursor(Out(), TRUE);
  gEditorStatus.NeedRefresh = FALSE;
  gEditorStatus.TextChanged = FALSE;
  return EFI_SUCCESS;
}

VOID ReleaseStatusLine() { FreeText(&gEditorStatus.Text); }

//
// Input bar.
//
VOID InitPrompt() {
  // Only clears the pointers. Strings from an earlier use must go through ReleasePrompt first.
  mPrompt.Prompt = nullptr;
  mPrompt.Answer = nullptr;
  mPrompt.AnswerLength = 0;
}

EFI_STATUS SetPromptText(CONST CHAR16 *Text) {
  FreeText(&mPrompt.Prompt);
  mPrompt.Prompt = ConcatFormat(nullptr, u"%s ", Text);
  return mPrompt.Prompt == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Replaces the answer with an empty one that has room for Length characters and the terminator.
EFI_STATUS SetAnswerLength(UINTN Length) {
  FreeText(&mPrompt.Answer);
  mPrompt.AnswerLength = Length;
  mPrompt.Answer = static_cast<CHAR16 *>(AllocateClearedPool((Length + 1) * sizeof(CHAR16)));
  return mPrompt.Answer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Shows the prompt on the bottom row and collects keys into mPrompt.Answer. SetPromptText and
// SetAnswerLength must have succeeded before. Escape gives EFI_NOT_READY and an empty answer;
// Enter accepts what is there, which may be nothing.
EFI_STATUS AskOnPromptLine(UINTN LastRow, UINTN LastColumn) {
  if (mPrompt.Prompt == nullptr || mPrompt.Answer == nullptr) {
    return EFI_NOT_READY;
  }
  UINTN Saved = Attribute();
  UINTN SavedColumn = (UINTN)Out()->Mode->CursorColumn;
  UINTN SavedRow = (UINTN)Out()->Mode->CursorRow;
  Out()->SetAttribute(Out(), BarAttribute(Saved));
  BlankScreenLine(LastRow, LastColumn, LastRow);
  Out()->SetCursorPosition(Out(), 0, LastRow - 1);
  PrintLiteral(-1, -1, mPrompt.Prompt, LastColumn > 1 ? LastColumn - 1 : 0);
  // The wording of the prompt picks the mode: with "Yes/No" in it the first printable key ends the
  // input, is not echoed, and the cursor goes back to where it was during the wait.
  BOOLEAN OneKey = StrStr(mPrompt.Prompt, u"Yes/No") != nullptr;
  if (OneKey) {
    Out()->SetCursorPosition(Out(), SavedColumn, SavedRow);
    Out()->SetAttribute(Out(), Saved);
  }
  UINTN Length = 0;
  mPrompt.Answer[0] = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (;;) {
    EFI_INPUT_KEY Key;
    UINTN Index;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    // The event may fire without a readable key, in which case the loop waits again.
    if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      continue;
    }
    if (Key.ScanCode == SCAN_ESC) {
      Result = EFI_NOT_READY;
      Length = 0;
      break;
    }
    if (Key.UnicodeChar == 0x0A || Key.UnicodeChar == 0x0D) {
      break;
    }
    if (Key.UnicodeChar == 0x08) {
      if (Length > 0) {
        mPrompt.Answer[--Length] = 0;
        if (!OneKey) {
          DrawAnswerTail(LastColumn, LastRow);
        }
      }
    } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7F) {
      // Once the answer is full, further characters are ignored until one is deleted.
      if (Length < mPrompt.AnswerLength) {
        mPrompt.Answer[Length++] = Key.UnicodeChar;
        mPrompt.Answer[Length] = 0;
        if (OneKey) {
          break;
        }
        DrawAnswerTail(LastColumn, LastRow);
      }
    }
  }
  mPrompt.Answer[Length] = 0;
  Out()->SetCursorPosition(Out(), SavedColumn, SavedRow);
  Out()->SetAttribute(Out(), Saved);
  return Result;
}

// The pointer leads into the prompt's own memory and is good only until the next SetAnswerLength
// or ReleasePrompt.
CONST CHAR16 *PromptAnswer() { return mPrompt.Answer != nullptr ? mPrompt.Answer : u""; }

VOID ReleasePrompt() {
  FreeText(&mPrompt.Prompt);
  FreeText(&mPrompt.Answer);
}

EFI_STATUS AskQuestion(CONST CHAR16 *Prompt, UINTN Length, UINTN LastRow, UINTN LastColumn) {
  EFI_STATUS Status = SetPromptText(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = SetAnswerLength(Length);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AskOnPromptLine(LastRow, LastColumn);
  // The prompt has painted over the status bar's row, so the bar must be drawn again even after a
  // cancel.
  gEditorStatus.NeedRefresh = TRUE;
  return Status;
}

// Repeats the question until the key is one of Letters or Escape is pressed. Letters must be upper
// case, because the typed letter is converted before the comparison. The result in Answer is set
// only when EFI_SUCCESS is returned.
EFI_STATUS AskChoice(CONST CHAR16 *Prompt, CONST CHAR16 *Letters, UINTN LastRow, UINTN LastColumn,
                     EditorAnswer *Answer) {
  EFI_STATUS Status = SetPromptText(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = SetAnswerLength(1);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    Status = AskOnPromptLine(LastRow, LastColumn);
    gEditorStatus.NeedRefresh = TRUE;
    if (Status == EFI_NOT_READY) {
      *Answer = EditorAnswer::Cancel;
      return EFI_SUCCESS;
    }
    // An empty answer gives 0 here, which skips the comparison and asks again.
    CHAR16 First = PromptAnswer()[0];
    if (First >= u'a' && First <= u'z') {
      First = (CHAR16)(First - u'a' + u'A');
    }
    for (CONST CHAR16 *Each = Letters; First != 0 && *Each != 0; Each++) {
      if (*Each != First) {
        continue;
      }
      *Answer = First == u'Y' ? EditorAnswer::Yes : First == u'N' ? EditorAnswer::No
              : First == u'A' ? EditorAnswer::All : EditorAnswer::Cancel;
      return EFI_SUCCESS;
    }
  }
}

//
// Key dispatch.
//
EFI_STATUS InstallCommandKeys(CONST EDITOR_MENU_BINDING *Rows, CONST EDITOR_COMMAND *ControlKeys) {
  mKeys.ControlKeyHandlers = ControlKeys;
  UINTN Count = 0;
  // The table ends at the first row without a handler; that row is copied too but not counted in
  // RowCount.
  while (Rows[Count].Handler != nullptr) {
    Count++;
  }
  // The pointer is replaced without freeing a former copy, so ReleaseCommandKeys has to come
  // before a second installation.
  mKeys.Rows = static_cast<EDITOR_MENU_BINDING *>(AllocateClearedPool((Count + 1) * sizeof(EDITOR_MENU_BINDING)));
  if (mKeys.Rows == nullptr) {
    mKeys.RowCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(mKeys.Rows, Rows, (Count + 1) * sizeof(EDITOR_MENU_BINDING));
  mKeys.RowCount = Count;
  return EFI_SUCCESS;
}

VOID ReleaseCommandKeys() {
  if (mKeys.Rows != nullptr) {
    ReleasePool(mKeys.Rows);
  }
  mKeys = {};
}

EFI_STATUS DispatchFunctionKey(CONST EFI_INPUT_KEY *Key) {
  // The scan codes from F1 on are consecutive, so F1 is row 0 and F3 row 2. A key without a scan
  // code gives a negative index and ends up as unknown.
  INTN Index = (INTN)Key->ScanCode - SCAN_F1;
  if (Index >= 0 && (UINTN)Index < mKeys.RowCount) {
    return mKeys.Rows[Index].Handler();
  }
  SetStatusText(u"Unknown Command");
  return EFI_SUCCESS;
}

// The character is itself the index: Ctrl-E arrives as 0x05 and uses entry 5. Unlike with function
// keys, the handler's result is dropped; EFI_NOT_FOUND only says that no handler was there.
EFI_STATUS DispatchControlKey(CONST EFI_INPUT_KEY *Key) {
  if (Key->UnicodeChar < kControlKeyCount && mKeys.ControlKeyHandlers != nullptr &&
      mKeys.ControlKeyHandlers[Key->UnicodeChar] != nullptr) {
    mKeys.ControlKeyHandlers[Key->UnicodeChar]();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

//
// Shared by the commands of both editors.
//
CHAR16 *SaveFilePrompt(CONST CHAR16 *Name) {
  CHAR16 *Prompt = ConcatFormat(nullptr, u"File to Save: [%s]", Name);
  // A longer prompt is cut to 50 characters: 46 of its own and "...]". As it had at least 50
  // before, the four characters and the terminator fit the existing memory.
  if (Prompt != nullptr && StrLen(Prompt) > 49) {
    StrCopyS(Prompt + 46, 5, u"...]");
  }
  return Prompt;
}

BOOLEAN SameNameNoCase(CONST CHAR16 *First, CONST CHAR16 *Second) {
  // A missing name equals nothing, not even another missing name.
  if (First == nullptr || Second == nullptr) {
    return FALSE;
  }
  return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second)) == 0;
}

// Prints one string per row, starting on the second screen row, then holds the screen until Ctrl-W
// (0x17) is pressed. A string that can't be fetched just leaves its row unprinted.
VOID ShowEditorHelp(CONST EFI_STRING_ID *Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Text = FetchHiiString(Debug1HiiHandle, Rows[Index], nullptr);
    if (Text != nullptr) {
      ShellPrintFormatAt(0, (INT32)(Index + 1), u"%E%s%N", Text);
      ReleasePool(Text);
    }
  }
  for (;;) {
    EFI_INPUT_KEY Key;
    UINTN Index;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)) && Key.UnicodeChar == 0x17) {
      return;
    }
  }
}

EditorConsole SaveEditorConsole() {
  // The size 80 by 25 is what remains when QueryMode fails.
  EditorConsole Saved = {Out()->Mode->Mode, (UINTN)Out()->Mode->Attribute, 80, 25};
  Out()->QueryMode(Out(), (UINTN)Saved.Mode, &Saved.Columns, &Saved.Rows);
  return Saved;
}

VOID RestoreEditorConsole(const EditorConsole &Saved) {
  if (Out()->Mode->Mode != Saved.Mode) {
    Out()->SetMode(Out(), (UINTN)Saved.Mode);
  }
  // The attribute is set before clearing, because ClearScreen fills the screen with the current
  // background colour.
  Out()->SetAttribute(Out(), Saved.Attribute);
  Out()->ClearScreen(Out());
}

// Prefers the pointer on the console's input handle and otherwise takes the first handle that
// yields one. NULL means there is none.
EFI_SIMPLE_POINTER_PROTOCOL *FindEditorPointer() {
  VOID *Pointer = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid), &Pointer)) &&
      Pointer != nullptr) {
    return static_cast<EFI_SIMPLE_POINTER_PROTOCOL *>(Pointer);
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid), nullptr, &Count, &Handles))) {
    return nullptr;
  }
  Pointer = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid), &Pointer)) &&
        Pointer != nullptr) {
      break;
    }
    Pointer = nullptr;
  }
  // Only the handle list belongs to the caller of LocateHandleBuffer; the protocol found stays
  // valid without it.
  ReleasePool(Handles);
  return static_cast<EFI_SIMPLE_POINTER_PROTOCOL *>(Pointer);
}

// Turns pointer motion into whole cells and keeps the rest in Accumulator, in motion units, so
// that slow movement adds up instead of being lost. Each axis needs its own accumulator.
INT32 PointerStep(INT32 *Accumulator, INT32 Motion, UINTN Cells, UINT64 Resolution) {
  // An axis the device does not have (resolution 0) never moves.
  if (Resolution == 0 || Cells == 0) {
    *Accumulator = 0;
    return 0;
  }
  // The sums are done in 64 bits, as motion times cells could exceed 32.
  INT64 Sum = (INT64)*Accumulator + Motion;
  INT64 Scaled = Sum * (INT64)Cells;
  INT64 Divisor = (INT64)Resolution * 50;
  // With resolution 4 and 80 cells the divisor is 200. Motion 6 gives 480 / 200 = 2 cells and
  // leaves 80 / 80 = 1; a following motion of 4 makes 5, thus 400 / 200 = 2 more. Division rounds
  // toward zero, so negative motion behaves the same way mirrored.
  INT64 Step = Scaled / Divisor;
  *Accumulator = (INT32)((Scaled % Divisor) / (INT64)Cells);
  return (INT32)Step;
}
