// The line editor behind the console standard-input file: keys from the
// system table's ConIn, the line drawn in place through ConOut.
#include "ShellLineEditor.h"

#include "ConsoleLogger.h"
#include "Shell.h"
#include "ShellProtocolFiles.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// How many reads in a row may answer "no key" although the key event was
// signalled before the console counts as having reached the end of its
// input (a file-backed console answers so for ever).
constexpr UINTN kEndOfInputRetries = 64;

// Marks Update_ as having nothing to redraw; zero cannot serve, since it means redrawing from the
// first character.
constexpr UINTN kNoUpdate = (UINTN)-1;

// The head is zero at load, so users of the history come through here; walking a zeroed head would
// follow null links.
LIST_LINK *History() {
  LIST_LINK *Head = &ShellInfoObject.CommandHistory;
  if (Head->ForwardLink == nullptr || Head->BackLink == nullptr) {
    InitListHead(Head);
  }
  return Head;
}

// Appends a copy of Line to the history, dropping the oldest line when it
// is full. Nothing happens when memory runs out.
VOID RememberLine(const CHAR16 *Line) {
  LIST_LINK *Head = History();
  UINTN Count = 0;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node); Node = GetNodeAfter(Head, Node)) {
    Count++;
  }
  SHELL_BUFFER_NODE *Entry = (SHELL_BUFFER_NODE *)AllocateClearedPool(sizeof(SHELL_BUFFER_NODE));
  if (Entry == nullptr) {
    return;
  }
  Entry->Buffer = AllocatePoolCopy(StrSize(Line), Line);
  if (Entry->Buffer == nullptr) {
    ReleasePool(Entry);
    return;
  }
  // The oldest line goes only after both allocations have succeeded, so running out of memory
  // costs no remembered line.
  if (Count >= kShellHistoryLimit) {
    LIST_LINK *Oldest = GetFirstNode(Head);
    RemoveListEntry(Oldest);
    SHELL_BUFFER_NODE *Old = BASE_CR(Oldest, SHELL_BUFFER_NODE, Link);
    ReleasePool(Old->Buffer);
    ReleasePool(Old);
  }
  InsertListTail(Head, &Entry->Link);
}

// Unlinks one entry of a file list and frees it, closing its file.
VOID DropFileEntry(EFI_SHELL_FILE_INFO *Entry) {
  RemoveListEntry(&Entry->Link);
  ShellFreeFileInfoNode(Entry);
}

// A NULL name is not a dot name, so such an entry stays in the list; ShowCompletion then treats it
// as an empty name.
BOOLEAN IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

// Writes Count characters of Text at the cursor, as they are: typed text
// is shown verbatim, colour codes and all.
VOID WriteText(const CHAR16 *Text, UINTN Count) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  CHAR16 Piece[81];
  while (Count > 0) {
    UINTN Take = Count < 80 ? Count : 80;
    CopyBytes(Piece, Text, Take * sizeof(CHAR16));
    Piece[Take] = 0;
    Out->OutputString(Out, Piece);
    Text += Take;
    Count -= Take;
  }
}

// Writes Count blanks at the cursor.
VOID WriteBlanks(UINTN Count) {
  CHAR16 Blanks[81];
  for (UINTN Index = 0; Index < 80; Index++) {
    Blanks[Index] = u' ';
  }
  while (Count > 0) {
    UINTN Take = Count < 80 ? Count : 80;
    Blanks[Take] = 0;
    gST->ConOut->OutputString(gST->ConOut, Blanks);
    Blanks[Take] = u' ';
    Count -= Take;
  }
}

// One call of the editor: the line, the cursor and the redraw state.
class LineEditor {
 public:
  // The key handlers change Line_ and leave in Update_, Delete_ and OutputLength_ what has to be
  // redrawn; Run then calls Redraw once for the key. Line_ is the caller's buffer and is edited in
  // place.
  LineEditor(CHAR16 *Line, UINTN BufferSize) : Line_(Line), BufferSize_(BufferSize) {}
  // Covers the error return of Run, which leaves without freeing the completion list itself.
  ~LineEditor() { FreeCompletions(); }

  EFI_STATUS Run(UINTN *BufferSize);

 private:
  // Finish ends the key loop in Run; Enter and F7 give it.
  enum class Outcome { Continue, Finish };

  Outcome HandleKey(const EFI_INPUT_KEY &Key);
  VOID Backspace();
  VOID DeleteAtCursor();
  VOID Printable(CHAR16 Char);
  VOID CursorBack();
  VOID CursorToLineStart();
  VOID ListHistory();
  VOID StartCompletion();
  VOID ShowCompletion();
  VOID ShowHistoryEntry();
  VOID Redraw(BOOLEAN Advance);
  VOID FreeCompletions();

  CHAR16 *Line_;
  UINTN BufferSize_;
  // Counts the terminator, so at most MaxStr_ - 1 characters can be typed.
  UINTN MaxStr_ = 0;
  // The length as last drawn. Redraw recounts it, so until then a handler can compare the new text
  // with the old length to find how many blanks are needed.
  UINTN StringLen_ = 0;
  UINTN StringCurPos_ = 0;
  UINTN StartColumn_ = 0;
  UINTN Column_ = 0;
  UINTN Row_ = 0;
  UINTN TotalColumns_ = 80;
  UINTN TotalRows_ = 25;
  // Index of the first character to reprint, or kNoUpdate.
  UINTN Update_ = kNoUpdate;
  // How many blanks to write after the text, to wipe what a longer line left on the screen.
  UINTN Delete_ = 0;
  // How many places Redraw moves the screen cursor. StringCurPos_ has already been moved by then,
  // while Row_ and Column_ still show where the printing starts.
  UINTN OutputLength_ = 0;
  // The history entry last shown. The list head stands for none, which makes the first Up give the
  // newest line.
  LIST_LINK *LinePos_ = nullptr;
  LIST_LINK *NewPos_ = nullptr;
  BOOLEAN InScrolling_ = FALSE;
  BOOLEAN InTabScrolling_ = FALSE;
  // Owned by the editor until FreeCompletions; Current_ points into this list and must not outlive
  // it.
  EFI_SHELL_FILE_INFO *Completions_ = nullptr;
  EFI_SHELL_FILE_INFO *Current_ = nullptr;
  UINTN TabUpdatePos_ = 0;
  // A character was refused because the line was full; until something is
  // deleted again, the line is not what was typed and is not run.
  BOOLEAN Overflowed_ = FALSE;
};

// May be called repeatedly: the pointers and the flag are reset even when there is nothing to
// free.
VOID LineEditor::FreeCompletions() {
  if (Completions_ != nullptr && ShellInfoObject.NewEfiShellProtocol != nullptr) {
    ShellInfoObject.NewEfiShellProtocol->FreeFileList(&Completions_);
  }
  Completions_ = nullptr;
  Current_ = nullptr;
  InTabScrolling_ = FALSE;
}

// The cursor one place back: from column 0 to the last column of the row
// above, never above row 0.
VOID LineEditor::CursorBack() {
  if (Column_ > 0) {
    Column_--;
  } else if (Row_ > 0) {
    Row_--;
    Column_ = TotalColumns_ - 1;
  }
}

// The cursor to the start of the line (the prompt's end), StringCurPos
// unchanged.
VOID LineEditor::CursorToLineStart() {
  // With the prompt ending at column 10, the cursor at character 75 and 80 columns, 85 / 80 puts
  // the start one row up. StringCurPos_ must therefore still match the screen position when this
  // is called.
  UINTN Up = (StartColumn_ + StringCurPos_) / TotalColumns_;
  Row_ = Row_ >= Up ? Row_ - Up : 0;
  Column_ = StartColumn_;
}

VOID LineEditor::Backspace() {
  if (StringCurPos_ == 0) {
    return;
  }
  // The terminator moves along with the tail: with length 5 and the cursor at 3, the three
  // characters from index 3 to 5 move to index 2. The ranges overlap.
  CopyBytes(Line_ + StringCurPos_ - 1, Line_ + StringCurPos_, (StringLen_ - StringCurPos_ + 1) * sizeof(CHAR16));
  Overflowed_ = FALSE;
  StringCurPos_--;
  Update_ = StringCurPos_;
  Delete_ = 1;
  // The cursor steps back before the redraw, because Redraw prints from Row_ and Column_; Run asks
  // for no advance after this key.
  CursorBack();
}

VOID LineEditor::DeleteAtCursor() {
  if (StringLen_ == 0 || StringCurPos_ >= StringLen_) {
    return;
  }
  Overflowed_ = FALSE;
  // The count takes in the terminator: with length 5 and the cursor at 2, indexes 3 to 5 move down
  // by one. The cursor stays where it is.
  CopyBytes(Line_ + StringCurPos_, Line_ + StringCurPos_ + 1, (StringLen_ - StringCurPos_) * sizeof(CHAR16));
  Update_ = StringCurPos_;
  Delete_ = 1;
}

VOID LineEditor::Printable(CHAR16 Char) {
  BOOLEAN Insert = ShellInfoObject.InsertMode;
  // With MaxStr_ at 10 the line is full at 9 characters. Overwriting inside a full line is still
  // allowed, since it does not lengthen the line.
  if (StringLen_ + 1 >= MaxStr_ && (Insert || StringCurPos_ == StringLen_)) {
    Overflowed_ = TRUE;
    return;
  }
  if (Insert) {
    // Runs from the end backwards so that no character is overwritten before it has been moved;
    // the first one moved is the terminator.
    for (UINTN Index = StringLen_ + 1; Index > StringCurPos_; Index--) {
      Line_[Index] = Line_[Index - 1];
    }
  }
  // Overwriting at the end of the line replaces the terminator. The line stays terminated because
  // the places behind it are kept zero by Run and Redraw.
  Line_[StringCurPos_] = Char;
  Update_ = StringCurPos_;
  StringCurPos_++;
  OutputLength_ = 1;
}

VOID LineEditor::ListHistory() {
  // Each line ends in CR LF: a line feed alone keeps the column on a
  // console, and the list would run down the screen like a staircase.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  Out->OutputString(Out, const_cast<CHAR16 *>(u"\r\n"));
  LIST_LINK *Head = History();
  UINTN RowsSincePause = 0;
  UINTN Number = 1;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node); Node = GetNodeAfter(Head, Node), Number++) {
    const CHAR16 *Text = (const CHAR16 *)BASE_CR(Node, SHELL_BUFFER_NODE, Link)->Buffer;
    // The 5 leaves room for the number in front: a line of 80 characters on 80 columns counts as
    // 85 / 80 + 1 = 2 rows.
    UINTN Height = (StrLen(Text) + 5) / TotalColumns_ + 1;
    if (RowsSincePause + Height >= TotalRows_) {
      VOID *Answer = nullptr;
      ShellAskUserHii(PromptEnterContinue, kShellStringEnterContinue, ShellInfoObject.HiiHandle, &Answer);
      if (Answer != nullptr) {
        ReleasePool(Answer);
      }
      RowsSincePause = 0;
    }
    // "%2d. %s", with the remembered line written as it is, so that colour
    // codes in it are shown rather than obeyed.
    CHAR16 Prefix[16];
    StrFormat(Prefix, sizeof(Prefix), u"%2d. ", Number);
    Out->OutputString(Out, Prefix);
    WriteText(Text, StrLen(Text));
    Out->OutputString(Out, const_cast<CHAR16 *>(u"\r\n"));
    RowsSincePause += Height;
  }
  // An empty line keeps Run from adding the unfinished text to the history.
  Line_[0] = 0;
}

VOID LineEditor::StartCompletion() {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  if (Shell == nullptr) {
    return;
  }
  PoolPointer<CHAR16> Pattern((CHAR16 *)AllocateClearedPool(BufferSize_));
  if (!Pattern) {
    return;
  }
  UINTN PatternCount = BufferSize_ / sizeof(CHAR16);

  // The word being typed, and where its last path item begins.
  BOOLEAN InQuotes = FALSE;
  UINTN TabPos = 0;
  TabUpdatePos_ = 0;
  // The whole line is scanned, not just the part before the cursor, so the last word is completed.
  // For "type fs0:\a\re" the word starts at 5 and its last item at 12; a blank inside quotes
  // starts no new word.
  for (UINTN Index = 0; Index < StringLen_; Index++) {
    CHAR16 Char = Line_[Index];
    if (Char == u'"') {
      InQuotes = !InQuotes;
    } else if (Char == u' ' && !InQuotes) {
      TabPos = Index + 1;
      TabUpdatePos_ = Index + 1;
    } else if (Char == u':' || Char == u'\\') {
      TabUpdatePos_ = Index + 1;
    }
  }
  const CHAR16 *Word = Line_ + TabPos;

  // A word without a map name is looked for in the current directory.
  BOOLEAN HasMap = FALSE;
  for (const CHAR16 *Walk = Word; *Walk != 0; Walk++) {
    HasMap = HasMap || *Walk == u':';
  }
  const CHAR16 *CurDir = HasMap ? nullptr : Shell->GetCurDir(nullptr);
  if (CurDir != nullptr) {
    // A word that starts at the root needs only the map name: in "fs0:\dir", "\b" becomes
    // "fs0:\b*", while "b" becomes "fs0:\dir\b*".
    if (Word[0] == u'\\') {
      UINTN MapLength = 0;
      while (CurDir[MapLength] != 0 && CurDir[MapLength] != u':') {
        MapLength++;
      }
      if (CurDir[MapLength] == u':') {
        MapLength++;
      }
      StrCopyNS(Pattern.Get(), PatternCount, CurDir, MapLength);
    } else {
      StrCopyNS(Pattern.Get(), PatternCount, CurDir, PatternCount - 1);
      StrAppendNS(Pattern.Get(), PatternCount, u"\\", 1);
    }
  }
  UINTN Used = StrLen(Pattern.Get());
  StrAppendNS(Pattern.Get(), PatternCount, Word, PatternCount - 1 - Used);
  Used = StrLen(Pattern.Get());
  StrAppendNS(Pattern.Get(), PatternCount, u"*", PatternCount - 1 - Used);

  EFI_SHELL_FILE_INFO *List = nullptr;
  // InTabScrolling_ stays FALSE on this return, so Run shows nothing and the next Tab searches
  // again.
  if (EFI_ERROR(Shell->FindFiles(Pattern.Get(), &List)) || List == nullptr) {
    return;
  }
  // cd completes directories only.
  const CHAR16 *First = Line_;
  while (*First == u' ') {
    First++;
  }
  BOOLEAN DirectoriesOnly = (First[0] == u'c' || First[0] == u'C') && (First[1] == u'd' || First[1] == u'D');
  LIST_LINK *Node = GetFirstNode(&List->Link);
  while (!IsListEnd(&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    // The next node is fetched first, because dropping the entry frees the link it would be read
    // from.
    Node = GetNodeAfter(&List->Link, Node);
    if (IsDotName(Entry->FileName) ||
        (DirectoriesOnly && (Entry->FullName == nullptr || EFI_ERROR(ShellPathIsDirectory(Entry->FullName))))) {
      DropFileEntry(Entry);
    }
  }
  if (IsListEmpty(&List->Link)) {
    Shell->FreeFileList(&List);
    return;
  }
  // The editor owns the list from here on. A null Current_ makes ShowCompletion begin with the
  // first entry.
  Completions_ = List;
  Current_ = nullptr;
  InTabScrolling_ = TRUE;
}

VOID LineEditor::ShowCompletion() {
  LIST_LINK *Head = &Completions_->Link;
  // Each Tab takes the next entry and wraps from the last to the first. The list cannot be empty
  // here, as StartCompletion refuses an empty one.
  LIST_LINK *Next = Current_ == nullptr ? GetFirstNode(Head) : GetNodeAfter(Head, &Current_->Link);
  if (IsListEnd(Head, Next)) {
    Next = GetFirstNode(Head);
  }
  Current_ = BASE_CR(Next, EFI_SHELL_FILE_INFO, Link);
  const CHAR16 *Name = Current_->FileName != nullptr ? Current_->FileName : u"";

  // The cursor goes where the completed item begins.
  UINTN FirstRow = Row_ - (StartColumn_ + StringCurPos_) / TotalColumns_;
  UINTN Offset = StartColumn_ + TabUpdatePos_;
  Row_ = FirstRow + Offset / TotalColumns_;
  Column_ = Offset % TotalColumns_;

  BOOLEAN Quote = FALSE;
  for (const CHAR16 *Walk = Name; *Walk != 0; Walk++) {
    Quote = Quote || *Walk == u' ';
  }
  // Leaves a place for the terminator; Put silently drops what does not fit.
  UINTN Room = MaxStr_ - 1 - TabUpdatePos_;
  UINTN End = TabUpdatePos_;
  auto Put = [&](CHAR16 Char) {
    if (End - TabUpdatePos_ < Room) {
      Line_[End++] = Char;
    }
  };
  if (Quote) {
    Put(u'"');
  }
  for (const CHAR16 *Walk = Name; *Walk != 0; Walk++) {
    Put(*Walk);
  }
  if (Quote) {
    Put(u'"');
  }
  Line_[End] = 0;
  // StringLen_ is still the old length: going from 20 characters to 14 needs 6 blanks.
  Delete_ = StringLen_ > End ? StringLen_ - End : 0;
  StringCurPos_ = End;
  Update_ = TabUpdatePos_;
  OutputLength_ = End - TabUpdatePos_;
}

VOID LineEditor::ShowHistoryEntry() {
  // Has to come before StringCurPos_ changes, since the way back is computed from the old
  // position.
  CursorToLineStart();
  const CHAR16 *Text = (const CHAR16 *)BASE_CR(NewPos_, SHELL_BUFFER_NODE, Link)->Buffer;
  UINTN Length = StrLen(Text);
  // A remembered line can be longer than this call has room for, so it is cut.
  if (Length > MaxStr_ - 1) {
    Length = MaxStr_ - 1;
  }
  CopyBytes(Line_, Text, Length * sizeof(CHAR16));
  Line_[Length] = 0;
  Delete_ = StringLen_ > Length ? StringLen_ - Length : 0;
  StringCurPos_ = Length;
  Update_ = 0;
  OutputLength_ = Length;
  LinePos_ = NewPos_;
}

// Reprints the line from Update_ (and Delete_ blanks after it), then, with
// Advance, moves the cursor on by OutputLength_ places.
VOID LineEditor::Redraw(BOOLEAN Advance) {
  if (Row_ >= TotalRows_) {
    Row_ = TotalRows_ - 1;
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, Column_, Row_);
  WriteText(Line_ + Update_, StrLen(Line_ + Update_));
  WriteBlanks(Delete_);
  StringLen_ = StrLen(Line_);
  // Clears what the shorter line left behind the terminator; Printable relies on zeros there when
  // it overwrites at the end.
  for (UINTN Index = StringLen_; Index < StringLen_ + Delete_ && Index < MaxStr_; Index++) {
    Line_[Index] = 0;
  }
  // Escape empties the line without touching StringCurPos_; this brings it back to 0.
  if (StringCurPos_ > StringLen_) {
    StringCurPos_ = StringLen_;
  }
  if (Advance) {
    // Where the text ends, counted from column 0 of Row_. If Row_ is 24 of 25 rows and the text
    // ends on row 25, the screen has scrolled by one and Row_ becomes 23.
    UINTN Tail = StringLen_ - StringCurPos_ + Column_ + OutputLength_;
    UINTN TailRow = Row_ + Tail / TotalColumns_;
    UINTN TailColumn = Tail % TotalColumns_;
    // Text written past the bottom row scrolled the screen up.
    if (TailRow >= TotalRows_ && (TailColumn != 0 || TailRow != Row_)) {
      UINTN Scrolled = TailRow - (TotalRows_ - 1);
      Row_ = Row_ >= Scrolled ? Row_ - Scrolled : 0;
    }
    if (Column_ + OutputLength_ >= TotalColumns_) {
      // From column 70 of 80, 100 places leave 90 after this row: two rows down, at column 10.
      UINTN Skip = OutputLength_ - (TotalColumns_ - Column_);
      Row_ = Row_ + Skip / TotalColumns_ + 1;
      if (Row_ > TotalRows_ - 1) {
        Row_ = TotalRows_ - 1;
      }
      Column_ = Skip % TotalColumns_;
    } else {
      Column_ += OutputLength_;
    }
  }
  Delete_ = 0;
  Update_ = kNoUpdate;
}

LineEditor::Outcome LineEditor::HandleKey(const EFI_INPUT_KEY &Key) {
  CHAR16 Char = Key.UnicodeChar;
  LIST_LINK *Head = History();
  switch (Char) {
    case CHAR_CARRIAGE_RETURN: {
      // The new line starts below the end of the text even when the cursor stands in the middle:
      // column 10 with 75 characters still to its right gives 85, one row further down.
      UINTN Tail = StringLen_ - StringCurPos_ + Column_;
      UINTN EndRow = Row_ + Tail / TotalColumns_;
      if (EndRow >= TotalRows_) {
        EndRow = TotalRows_ - 1;
      }
      ShellPrintFormatAt((INT32)(Tail % TotalColumns_), (INT32)EndRow, u"%N\n");
      return Outcome::Finish;
    }
    case CHAR_BACKSPACE:
      Backspace();
      return Outcome::Continue;
    case CHAR_TAB:
      // While a list is being cycled there is nothing to do here; Run calls ShowCompletion for the
      // next entry.
      if (!InTabScrolling_) {
        StartCompletion();
      }
      return Outcome::Continue;
    case CHAR_NULL:
      break;
    default:
      if (Char >= 0x20) {
        Printable(Char);
      }
      return Outcome::Continue;
  }
  switch (Key.ScanCode) {
    case SCAN_UP:
      // Going up from the oldest line, or down from the newest, gives the list head. Run takes
      // that as no move, so the line and LinePos_ stay as they are.
      NewPos_ = GetNodeBefore(Head, LinePos_);
      break;
    case SCAN_DOWN:
      NewPos_ = GetNodeAfter(Head, LinePos_);
      break;
    case SCAN_RIGHT:
      if (StringCurPos_ < StringLen_) {
        StringCurPos_++;
        Column_++;
        if (Column_ >= TotalColumns_) {
          Column_ = 0;
          if (Row_ + 1 < TotalRows_) {
            Row_++;
          }
        }
      }
      break;
    case SCAN_LEFT:
      if (StringCurPos_ > 0) {
        StringCurPos_--;
        CursorBack();
      }
      break;
    case SCAN_HOME:
      // The order matters: CursorToLineStart needs the old StringCurPos_ to know how many rows to
      // go up.
      CursorToLineStart();
      StringCurPos_ = 0;
      break;
    case SCAN_END: {
      UINTN Tail = StringLen_ - StringCurPos_ + Column_;
      Row_ += Tail / TotalColumns_;
      Column_ = Tail % TotalColumns_;
      StringCurPos_ = StringLen_;
      break;
    }
    case SCAN_INSERT:
      // Kept in the global record, so the mode carries over to the next line read.
      ShellInfoObject.InsertMode = !ShellInfoObject.InsertMode;
      break;
    case SCAN_DELETE:
      DeleteAtCursor();
      break;
    case SCAN_F7:
      ListHistory();
      return Outcome::Finish;
    case SCAN_ESC:
      Line_[0] = 0;
      Update_ = 0;
      Delete_ = StringLen_;
      CursorToLineStart();
      OutputLength_ = 0;
      break;
    default:
      break;
  }
  return Outcome::Continue;
}

EFI_STATUS LineEditor::Run(UINTN *BufferSize) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST->ConIn;
  // The prompt has already been printed, so the line begins wherever the console cursor stands
  // now.
  StartColumn_ = (UINTN)Out->Mode->CursorColumn;
  Row_ = (UINTN)Out->Mode->CursorRow;
  Column_ = StartColumn_;
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows)) && Columns > 0 && Rows > 1) {
    TotalColumns_ = Columns;
    TotalRows_ = Rows;
  }
  // The line may fill the screen less one row, prompt included: 80 by 25 with the prompt ending at
  // column 7 gives 1920 - 7 = 1913, terminator included. The buffer size may lower this further.
  UINTN Screen = TotalColumns_ * (TotalRows_ - 1);
  MaxStr_ = Screen > StartColumn_ ? Screen - StartColumn_ : 1;
  if (MaxStr_ > BufferSize_ / sizeof(CHAR16)) {
    MaxStr_ = BufferSize_ / sizeof(CHAR16);
  }
  ZeroBytes(Line_, MaxStr_ * sizeof(CHAR16));
  LIST_LINK *Head = History();
  LinePos_ = Head;

  UINTN NotReady = 0;
  for (;;) {
    UINTN Index = 0;
    EFI_INPUT_KEY Key = {};
    EFI_STATUS Status = gBS->WaitForEvent(1, &In->WaitForKey, &Index);
    if (!EFI_ERROR(Status)) {
      Status = In->ReadKeyStroke(In, &Key);
    }
    if (Status == EFI_NOT_READY) {
      // Only answers in a row count, as a key read resets the counter; the 64th ends the input.
      if (++NotReady < kEndOfInputRetries) {
        continue;
      }
      Status = EFI_END_OF_FILE;
    }
    if (EFI_ERROR(Status)) {
      ZeroBytes(Line_, MaxStr_ * sizeof(CHAR16));
      *BufferSize = 0;
      return Status;
    }
    NotReady = 0;

    // Handled before the checks below, so paging through the output neither ends a completion
    // cycle nor redraws the line.
    if (Key.UnicodeChar == CHAR_NULL && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
      if (ShellInfoObject.ConsoleInfo != nullptr) {
        ConsoleLoggerScroll(Key.ScanCode == SCAN_PAGE_DOWN, ShellInfoObject.ConsoleInfo);
        InScrolling_ = TRUE;
      }
      continue;
    }
    if (InScrolling_) {
      ConsoleLoggerLeaveHistory(ShellInfoObject.ConsoleInfo);
      InScrolling_ = FALSE;
    }
    // Any key but Tab (and the paging keys above) accepts the completion shown; a later Tab
    // searches anew.
    if (InTabScrolling_ && Key.UnicodeChar != CHAR_TAB) {
      FreeCompletions();
    }

    // The head means that the key did not ask for a history line.
    NewPos_ = Head;
    OutputLength_ = 0;
    if (HandleKey(Key) == Outcome::Finish) {
      break;
    }
    if (InTabScrolling_) {
      ShowCompletion();
    }
    if (NewPos_ != Head) {
      ShowHistoryEntry();
    }
    if (Update_ != kNoUpdate) {
      // Backspace has moved the cursor already and Delete leaves it in place; for other keys it
      // moves on by OutputLength_.
      BOOLEAN Advance = !(Key.UnicodeChar == CHAR_BACKSPACE || (Key.UnicodeChar == CHAR_NULL && Key.ScanCode == SCAN_DELETE));
      Redraw(Advance);
    }
    if (Row_ >= TotalRows_) {
      Row_ = TotalRows_ - 1;
    }
    // Needed after a redraw too, since printing leaves the console's cursor behind the text and
    // blanks.
    Out->SetCursorPosition(Out, Column_, Row_);
  }

  if (Overflowed_) {
    // Running the part that fitted would run another command than the one
    // typed.
    ShellPrintFormatAt(-1, -1, u"%NThe line is longer than %d characters: it was not run.\r\n", MaxStr_ - 1);
    ZeroBytes(Line_, MaxStr_ * sizeof(CHAR16));
    *BufferSize = 0;
    FreeCompletions();
    return EFI_SUCCESS;
  }
  if (StrLen(Line_) > 0) {
    RememberLine(Line_);
  }
  // StringLen_ is the length typed: F7 leaves an empty line but reports it.
  *BufferSize = StringLen_ * sizeof(CHAR16);
  FreeCompletions();
  return EFI_SUCCESS;
}

}  // namespace

// The size is checked before Buffer, so a caller may pass a NULL Buffer with a size below 4 and
// learn the minimum. On success *BufferSize is the line's length in bytes without the terminator.
EFI_STATUS EFIAPI ShellLineEditor(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LineEditor Editor((CHAR16 *)Buffer, *BufferSize);
  return Editor.Run(BufferSize);
}

// Each entry is unlinked before it is freed, so the head ends as a valid empty list and the
// history can be used again.
VOID ShellFreeCommandHistory() {
  LIST_LINK *Head = History();
  while (!IsListEmpty(Head)) {
    LIST_LINK *Node = GetFirstNode(Head);
    RemoveListEntry(Node);
    SHELL_BUFFER_NODE *Entry = BASE_CR(Node, SHELL_BUFFER_NODE, Link);
    if (Entry->Buffer != nullptr) {
      ReleasePool(Entry->Buffer);
    }
    ReleasePool(Entry);
  }
}
