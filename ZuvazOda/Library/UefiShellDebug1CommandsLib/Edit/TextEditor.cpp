// edit: the full-screen text editor, its key and pointer loop and its
// commands (go to line, save, exit, search, search and replace, cut and
// paste a line, open, file type and help).
#include "TextEditor.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Shell.h>

// Runs a full-screen editor over one text buffer, from option parsing to giving the console back.
// EditCommand sets up the bars, keys and buffer, and RunTextEditor then polls pointer and keyboard
// until a command asks to exit or memory runs out. On each pass the visible state is saved first,
// input then changes gFileBuffer, and RefreshTextEditor redraws what differs from the saved copy.
// Commands report through the status line and their return status, and raise the refresh flags for
// changed text. Setup has to come before the loop, and release after it, because the handlers work
// on these shared globals without checking them.
TEXT_EDITOR_STATE gTextEditor;

namespace {

// RunTextEditor clears this before its loop and tests it once a pass, so a command that sets it
// still gets one last refresh.
BOOLEAN mEditorExit;
// Kept apart from gTextEditor because ReleaseTextEditor clears that state before the console is
// restored from this copy.
EditorConsole mOriginalConsole;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }
TEXT_FILE_BUFFER &Fb() { return gFileBuffer; }
UINTN Rows() { return gTextEditor.Rows; }
UINTN Columns() { return gTextEditor.Columns; }

CONST CHAR16 *kReadOnlyText = u"Read Only File Can Not Be Modified";

// The list is circular and its head is no line record, so a line whose forward link is the head
// has no line after it. LineOfLink must not be used on that link.
BOOLEAN IsLastLine(EDITOR_LINE_RECORD *Line) { return Line->Link.ForwardLink == Fb().ListHead; }

// Moves to Row of the text, the column kept but at most that line's end.
VOID MoveToRowClamped(UINTN Row) {
  // The offset is signed and counted from the cursor's row: going from row 10 to row 3 gives -7. A
  // null line leaves the cursor where it is.
  EDITOR_LINE_RECORD *Line = LineAtOffset((INTN)Row - (INTN)Fb().FilePosition.Row);
  if (Line == nullptr) {
    return;
  }
  UINTN Column = Fb().FilePosition.Column;
  // Size + 1 is the place just after the last character, so a line of 4 characters allows columns
  // 1 to 5.
  if (Column > Line->Size + 1) {
    Column = Line->Size + 1;
  }
  MoveTextPosition(Row, Column);
}

EFI_STATUS RefreshTextEditor();

//
// Commands.
//
EFI_STATUS GoToLineCommand() {
  EFI_STATUS Status = AskQuestion(u"Go To Line: ", 6, Rows(), Columns());
  // EFI_NOT_READY is an error code, and passing it on would make the loop show its disk error
  // text. It is turned into success here and after the other questions, leaving the text
  // untouched.
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PromptAnswer()[0] == 0) {
    return EFI_SUCCESS;
  }
  UINTN Row = ShellAutoStrToUintn(PromptAnswer());
  // Rows count from 1, so with 10 lines the answers 1 to 10 are taken, while 0 and 11 get the
  // message.
  if (Row == 0 || Row > Fb().NumLines) {
    SetStatusText(u"No Such Line");
    return EFI_SUCCESS;
  }
  MoveTextPosition(Row, 1);
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileCommand() {
  PoolBuffer<CHAR16> Prompt(SaveFilePrompt(Fb().FileName));
  if (!Prompt) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = AskQuestion(Prompt.Get(), 100, Rows(), Columns());
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty answer stands for the current name. The choice is copied, so the checks, the question
  // and the save below all work on one string owned here.
  PoolBuffer<CHAR16> Target(ConcatFormat(nullptr, u"%s", PromptAnswer()[0] != 0 ? PromptAnswer() : Fb().FileName));
  if (!Target) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsUsableFileName(Target.Get())) {
    SetStatusText(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // Saving under the current name, in whatever case it is typed, skips the overwrite question, but
  // a read-only file is refused.
  if (SameNameNoCase(Target.Get(), Fb().FileName)) {
    if (Fb().ReadOnly) {
      SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
    Fb().FileModified = TRUE;
    return SaveTextFile(Target.Get());
  }
  // Only EFI_NOT_FOUND leads straight to a save. Any other result, errors included, goes through
  // the checks and the question below.
  if (ShellPathExists(Target.Get()) == EFI_NOT_FOUND) {
    Fb().FileModified = TRUE;
    return SaveTextFile(Target.Get());
  }
  {
    // This block ends before the overwrite question, so the handle and the file information go out
    // of scope before the same file is saved.
    ShellFile Existing;
    if (EFI_ERROR(ShellOpenNamedFile(Target.Get(), Existing.Out(), EFI_FILE_MODE_READ, 0))) {
      SetStatusText(u"Open Failed");
      return EFI_SUCCESS;
    }
    PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(Existing.Get()));
    if (!Info) {
      SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
    if ((Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
      SetStatusText(u"Access Denied - Read Only");
      return EFI_SUCCESS;
    }
  }
  EditorAnswer Answer;
  Status = AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No and Cancel both end the command without saving.
  if (Answer == EditorAnswer::Yes) {
    Fb().FileModified = TRUE;
    return SaveTextFile(Target.Get());
  }
  return EFI_SUCCESS;
}

EFI_STATUS ExitEditorCommand() {
  if (!Fb().FileModified) {
    mEditorExit = TRUE;
    return EFI_SUCCESS;
  }
  EditorAnswer Answer;
  EFI_STATUS Status = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failed save returns before the exit flag is set, so the editor stays open with its text
  // unless the error is EFI_OUT_OF_RESOURCES, which ends the loop. Cancel sets nothing.
  if (Answer == EditorAnswer::Yes) {
    Status = SaveTextFile(Fb().FileName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    mEditorExit = TRUE;
  } else if (Answer == EditorAnswer::No) {
    mEditorExit = TRUE;
  }
  return EFI_SUCCESS;
}

// Reads the file being edited again after a failed open.
EFI_STATUS ReloadCurrentFile() {
  // The read gets a copy of the name, so its argument stays valid even if reading replaces the
  // buffer's own name.
  PoolBuffer<CHAR16> Name(ConcatFormat(nullptr, u"%s", Fb().FileName));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ReadTextFile(Name.Get(), TRUE);
}

EFI_STATUS OpenFileCommand() {
  // Cancel stops here, Yes goes on only when the save succeeds, and No goes on without saving.
  if (Fb().FileModified) {
    EditorAnswer Answer;
    EFI_STATUS Status = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Answer == EditorAnswer::Cancel) {
      return EFI_SUCCESS;
    }
    if (Answer == EditorAnswer::Yes) {
      Status = SaveTextFile(Fb().FileName);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The name question comes before the loop's next refresh, so the header is redrawn here to
      // show the file's state after the save.
      RefreshEditorHeader(Fb().FileName, Fb().FileType, Fb().ReadOnly, Fb().FileModified, Columns(), Rows(), 0,
                          0);
    }
  }
  EFI_STATUS Status;
  // An empty name asks again. Only a name, EFI_NOT_READY or an error leaves this loop.
  for (;;) {
    Status = AskQuestion(u"File Name to Open: ", 100, Rows(), Columns());
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      EFI_STATUS Reload = ReloadCurrentFile();
      // When the reload fails too, its error takes the place of the question's.
      return EFI_ERROR(Reload) ? Reload : Status;
    }
    if (PromptAnswer()[0] != 0) {
      break;
    }
  }
  PoolBuffer<CHAR16> Name(ConcatFormat(nullptr, u"%s", PromptAnswer()));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsUsableFileName(Name.Get())) {
    // The message is set after the reload, so that nothing the reload writes to the status line
    // can replace it.
    Status = ReloadCurrentFile();
    SetStatusText(u"Invalid File Name");
    return Status;
  }
  Status = ReadTextFile(Name.Get(), FALSE);
  if (EFI_ERROR(Status)) {
    // The failure's message stays; the previous file is shown again.
    PoolBuffer<CHAR16> Message(ConcatFormat(nullptr, u"%s", StatusText()));
    // The reload may change the status text, which is why the first failure's message was copied
    // above and is put back below. The reload's own result is dropped and EFI_LOAD_ERROR is
    // returned whatever the cause, so a failed open does not end the loop.
    ReloadCurrentFile();
    if (Message) {
      SetStatusText(Message.Get());
    }
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SearchCommand() {
  EFI_STATUS Status = AskQuestion(u"Enter Search String: ", 40, Rows(), Columns());
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PromptAnswer()[0] == 0) {
    return EFI_SUCCESS;
  }
  PoolBuffer<CHAR16> Text(ConcatFormat(nullptr, u"%s", PromptAnswer()));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The first search starts at the cursor itself, so a match there counts. Later ones skip the
  // length of the match: looking for "aa" in "aaaa" stops at column 1 and then at column 3.
  UINTN Offset = 0;
  for (;;) {
    // Several searches can run within one pass of the main loop, so the state is saved before each
    // one. RefreshTextEditor below then compares with the previous match and not with the start of
    // the command.
    BackupTextState();
    if (SearchForward(Text.Get(), Offset) == EFI_NOT_FOUND) {
      SetStatusText(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    Offset = StrLen(Text.Get());
    // Drawn before the question, so the user sees the match being asked about.
    RefreshTextEditor();
    EditorAnswer Answer;
    Status = AskChoice(u"Find Next (Yes/No) ?", u"YN", Rows(), Columns(), &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Answer != EditorAnswer::Yes) {
      return EFI_SUCCESS;
    }
  }
}

// Replaces Length characters at the 0-based Index of Line with Replace.
EFI_STATUS ReplaceAt(EDITOR_LINE_RECORD *Line, UINTN Index, UINTN Length, CONST CHAR16 *Replace) {
  UINTN ReplaceLength = StrLen(Replace);
  // Replacing 3 characters of a 10-character line with 5 gives 12. Index + Length must not go past
  // Size, or the unsigned counts here and below would wrap.
  UINTN NewSize = Line->Size - Length + ReplaceLength;
  // TotalSize leaves out the terminator. Growing may move the text, so the addresses below are
  // taken from Line->Buffer only after this.
  if (ReplaceLength > Length && NewSize >= Line->TotalSize) {
    EFI_STATUS Status = GrowLine(Line, NewSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The tail moves first, because a longer replacement would overwrite its start; the ranges can
  // overlap, which CopyBytes has to allow. In "abcdef" with Index 1, Length 2 and "XYZ", 6 - 1 - 2
  // + 1 = 4 characters, "def" and the terminator, move from 3 to 4, giving "aXYZdef". The caller
  // sets the modified and refresh flags.
  CopyBytes(Line->Buffer + Index + ReplaceLength, Line->Buffer + Index + Length,
            (Line->Size - Index - Length + 1) * sizeof(CHAR16));
  CopyBytes(Line->Buffer + Index, Replace, ReplaceLength * sizeof(CHAR16));
  Line->Size = NewSize;
  return EFI_SUCCESS;
}

// Replaces every occurrence from the cursor to the end of the file.
EFI_STATUS ReplaceAll(CONST CHAR16 *Search, CONST CHAR16 *Replace) {
  UINTN SearchLength = StrLen(Search);
  UINTN ReplaceLength = StrLen(Replace);
  // Only the cursor's line starts partway in; each later line is searched from index 0. A match
  // has to lie within one line.
  UINTN Start = Fb().FilePosition.Column - 1;
  for (LIST_LINK *Link = &Fb().CurrentLine->Link; Link != Fb().ListHead; Link = Link->ForwardLink) {
    EDITOR_LINE_RECORD *Line = LineOfLink(Link);
    if (Start > Line->Size) {
      Start = Line->Size;
    }
    for (;;) {
      CHAR16 *Found = StrStr(Line->Buffer + Start, Search);
      if (Found == nullptr) {
        break;
      }
      UINTN Index = (UINTN)(Found - Line->Buffer);
      EFI_STATUS Status = ReplaceAt(Line, Index, SearchLength, Replace);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The search goes on after the inserted text, so a replacement that contains the search text
      // is not replaced again. Turning "a" into "aa" in "ba" finds index 1, goes on from 3 and
      // stops.
      Start = Index + ReplaceLength;
    }
    Start = 0;
  }
  Fb().FileModified = TRUE;
  gTextNeedRefresh = TRUE;
  return RefreshText();
}

EFI_STATUS SearchReplaceCommand() {
  EFI_STATUS Status = AskQuestion(u"Enter Search String: ", 40, Rows(), Columns());
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PromptAnswer()[0] == 0) {
    return EFI_SUCCESS;
  }
  // The next question puts its own answer behind PromptAnswer(), so the search text has to be
  // copied first.
  PoolBuffer<CHAR16> Search(ConcatFormat(nullptr, u"%s", PromptAnswer()));
  if (!Search) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = AskQuestion(u"Replace With: ", 40, Rows(), Columns());
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty replacement is accepted and deletes the match.
  PoolBuffer<CHAR16> Replace(ConcatFormat(nullptr, u"%s", PromptAnswer()));
  if (!Replace) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN SearchLength = StrLen(Search.Get());
  UINTN ReplaceLength = StrLen(Replace.Get());
  UINTN Offset = 0;
  for (;;) {
    BackupTextState();
    if (SearchForward(Search.Get(), Offset) == EFI_NOT_FOUND) {
      SetStatusText(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    RefreshTextEditor();
    EditorAnswer Answer;
    Status = AskChoice(u"Replace (Yes/No/All/Cancel) ?", u"YNAC", Rows(), Columns(), &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Answer == EditorAnswer::Cancel) {
      return EFI_SUCCESS;
    }
    // A read-only file can still be searched by answering No; only Yes and All are refused.
    if (Answer != EditorAnswer::No && Fb().ReadOnly) {
      SetStatusText(kReadOnlyText);
      return EFI_SUCCESS;
    }
    if (Answer == EditorAnswer::All) {
      return ReplaceAll(Search.Get(), Replace.Get());
    }
    if (Answer == EditorAnswer::Yes) {
      // Relies on SearchForward having left the cursor on the first character of the match.
      // Columns count from 1 and the index from 0.
      Status = ReplaceAt(Fb().CurrentLine, Fb().FilePosition.Column - 1, SearchLength, Replace.Get());
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // A replacement never adds or removes lines, so redrawing this one line is enough.
      gOnlyLineNeedRefresh = TRUE;
      Fb().FileModified = TRUE;
      RefreshEditorHeader(Fb().FileName, Fb().FileType, Fb().ReadOnly, Fb().FileModified, Columns(), Rows(), 0,
                          0);
      RefreshText();
      // The cursor still stands at the start of the new text, so its length is skipped: after
      // inserting "XYZ" the next search starts 3 characters on.
      Offset = ReplaceLength > 0 ? ReplaceLength : 1;
    } else {
      Offset = SearchLength;
    }
    Status = AskChoice(u"Find Next (Yes/No) ?", u"YN", Rows(), Columns(), &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Answer != EditorAnswer::Yes) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS CutLineCommand() {
  if (Fb().ReadOnly) {
    SetStatusText(kReadOnlyText);
    // A read-only file also gives up the line held for pasting. The pointer is cleared so that
    // ReleaseTextEditor does not free it a second time.
    if (gTextEditor.CutLine != nullptr) {
      ReleasePool(gTextEditor.CutLine->Buffer);
      ReleasePool(gTextEditor.CutLine);
      gTextEditor.CutLine = nullptr;
    }
    return EFI_SUCCESS;
  }
  EDITOR_LINE_RECORD *Line = Fb().CurrentLine;
  // The cursor needs a line to land on after the cut, so cutting the last line first adds an empty
  // one behind it. That also makes the forward link below a real line and not the list head. An
  // empty last line is refused.
  if (IsLastLine(Line)) {
    if (Line->Size == 0) {
      SetStatusText(u"Nothing to Cut");
      return EFI_SUCCESS;
    }
    if (CreateLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EDITOR_LINE_RECORD *Next = LineOfLink(Line->Link.ForwardLink);
  RemoveListEntry(&Line->Link);
  Fb().NumLines--;
  // Lines points at the first record, so it has to move on when that record is cut.
  if (Fb().Lines == Line) {
    Fb().Lines = Next;
  }
  Fb().CurrentLine = Next;
  // The next line now has the row number of the cut one, so the row stays and only the column goes
  // back to 1.
  MoveTextPosition(Fb().FilePosition.Row, 1);
  Fb().FileModified = TRUE;
  gTextNeedRefresh = TRUE;
  if (gTextEditor.CutLine != nullptr) {
    ReleasePool(gTextEditor.CutLine->Buffer);
    ReleasePool(gTextEditor.CutLine);
  }
  // The record itself moves from the list into CutLine, which owns it from here on. One line is
  // held at a time, so the earlier one was freed above.
  gTextEditor.CutLine = Line;
  return EFI_SUCCESS;
}

EFI_STATUS PasteLineCommand() {
  EDITOR_LINE_RECORD *Clip = gTextEditor.CutLine;
  if (Clip == nullptr) {
    SetStatusText(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  if (Fb().ReadOnly) {
    SetStatusText(kReadOnlyText);
    return EFI_SUCCESS;
  }
  auto *Line = static_cast<EDITOR_LINE_RECORD *>(AllocateClearedPool(sizeof(EDITOR_LINE_RECORD)));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Line->Signature = kEditorLineSignature;
  // The held line is copied, not linked in, so it can be pasted again. The extra character is room
  // for the terminator.
  Line->Buffer = static_cast<CHAR16 *>(AllocatePoolCopy((Clip->Size + 1) * sizeof(CHAR16), Clip->Buffer));
  if (Line->Buffer == nullptr) {
    ReleasePool(Line);
    return EFI_OUT_OF_RESOURCES;
  }
  Line->Buffer[Clip->Size] = 0;
  // No spare room is kept, so the first character typed into this line makes InsertCharacter grow
  // it.
  Line->Size = Line->TotalSize = Clip->Size;
  Line->Type = Clip->Type;
  EDITOR_LINE_RECORD *Current = Fb().CurrentLine;
  // Linked before the current line: after the line before it.
  InsertListTail(&Current->Link, &Line->Link);
  if (Fb().Lines == Current) {
    Fb().Lines = Line;
  }
  Fb().NumLines++;
  // The pasted line takes over the cursor's row and pushes the old line down: with the cursor on
  // row 3, the new text is row 3 and the old line row 4.
  Fb().CurrentLine = Line;
  MoveTextPosition(Fb().FilePosition.Row, 1);
  Fb().FileModified = TRUE;
  gTextNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileTypeCommand() {
  if (Fb().ReadOnly) {
    SetStatusText(kReadOnlyText);
    return EFI_SUCCESS;
  }
  // Any type other than UCS-2 becomes UCS-2. The text in memory stays CHAR16, and only the stored
  // type changes, which counts as a modification.
  Fb().FileType = Fb().FileType == FileTypeUcs2 ? FileTypeAscii : FileTypeUcs2;
  Fb().FileModified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS TextHelpCommand() {
  static constexpr EFI_STRING_ID kRows[] = {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                            40, 29, 41, 29, 29, 29, 29, 29, 29, 29, 31};
  ShowEditorHelp(kRows, ARRAY_SIZE(kRows));
  RestoreTextCursor();
  // The help was drawn over the screen, so the whole text has to be redrawn and not just one line.
  gTextNeedRefresh = TRUE;
  return RefreshText();
}

// The menu shares its handlers with the control keys, so a change to a handler affects both
// routes. Of the two tables, only kControlKeys has TextHelpCommand.
constexpr EDITOR_MENU_BINDING kMenuRows[] = {
    {13, 17, GoToLineCommand},  {9, 18, SaveFileCommand},      {10, 19, ExitEditorCommand},
    {14, 20, SearchCommand},    {15, 21, SearchReplaceCommand}, {11, 22, CutLineCommand},
    {12, 23, PasteLineCommand}, {8, 24, OpenFileCommand},      {16, 25, FileTypeCommand},
    {16, 27, FileTypeCommand},  {0, 0, nullptr},
};

// Indexed by control character, Ctrl-A being 1: Ctrl-E is entry 5 and Ctrl-U entry 21. Adding or
// dropping an entry shifts all the keys after it.
constexpr EDITOR_COMMAND kControlKeys[kControlKeyCount] = {
    nullptr,         nullptr,        nullptr,          nullptr, nullptr,
    TextHelpCommand,                                                    // Ctrl-E
    SearchCommand,                                                      // Ctrl-F
    GoToLineCommand,                                                    // Ctrl-G
    nullptr,         nullptr,        nullptr,
    CutLineCommand,                                                     // Ctrl-K
    nullptr,         nullptr,        nullptr,
    OpenFileCommand,                                                    // Ctrl-O
    nullptr,
    ExitEditorCommand,                                                  // Ctrl-Q
    SearchReplaceCommand,                                               // Ctrl-R
    SaveFileCommand,                                                    // Ctrl-S
    FileTypeCommand,                                                    // Ctrl-T
    PasteLineCommand,                                                   // Ctrl-U
    nullptr,         nullptr,        nullptr,          nullptr, nullptr,
};
static_assert(ARRAY_SIZE(kControlKeys) == kControlKeyCount);

//
// Keys.
//
EFI_STATUS InsertCharacter(CHAR16 Char) {
  EDITOR_LINE_RECORD *Line = Fb().CurrentLine;
  UINTN Index = Fb().FilePosition.Column - 1;
  // Overwriting needs a character under the cursor. At the end of the line, overwrite mode inserts
  // as well.
  if (!Fb().ModeInsert && Index < Line->Size) {
    Line->Buffer[Index] = Char;
  } else {
    // A full line grows by 8 characters. If that fails, the key is dropped and success is
    // returned, so the editor keeps running.
    if (Line->Size == Line->TotalSize && EFI_ERROR(GrowLine(Line, Line->TotalSize + 8))) {
      return EFI_SUCCESS;
    }
    // The tail moves right by one together with its terminator: in "abc" at index 1, 3 - 1 + 1 = 3
    // characters move, and the new one goes into the gap.
    CopyBytes(Line->Buffer + Index + 1, Line->Buffer + Index, (Line->Size - Index + 1) * sizeof(CHAR16));
    Line->Buffer[Index] = Char;
    Line->Size++;
  }
  // Size has to be raised first: after typing at the end of a 3-character line the cursor goes to
  // column 5, which exists only once Size is 4.
  MoveRight();
  gOnlyLineNeedRefresh = TRUE;
  Fb().FileModified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS BreakLine() {
  EDITOR_LINE_RECORD *Line = Fb().CurrentLine;
  UINTN Index = Fb().FilePosition.Column - 1;
  auto *New = static_cast<EDITOR_LINE_RECORD *>(AllocateClearedPool(sizeof(EDITOR_LINE_RECORD)));
  if (New == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // With the cursor at column 3 of "hello", Index is 2 and Count 3, so "he" stays and "llo" moves
  // down. At the end of the line Count is 0 and the new line is empty.
  UINTN Count = Line->Size - Index;
  New->Signature = kEditorLineSignature;
  New->Buffer = static_cast<CHAR16 *>(AllocateClearedPool((Count + 1) * sizeof(CHAR16)));
  if (New->Buffer == nullptr) {
    ReleasePool(New);
    return EFI_OUT_OF_RESOURCES;
  }
  // Both allocations are done before the old line is cut short, so running out of memory leaves
  // the text whole. The cleared pool supplies the new terminator.
  CopyBytes(New->Buffer, Line->Buffer + Index, Count * sizeof(CHAR16));
  New->Size = New->TotalSize = Count;
  New->Type = LineEndNone;
  Line->Buffer[Index] = 0;
  Line->Size = Index;
  // With the current line's link given as the head, the new record goes directly after it.
  InsertListHead(&Line->Link, &New->Link);
  Fb().NumLines++;
  MoveTextPosition(Fb().FilePosition.Row + 1, 1);
  gTextNeedRefresh = TRUE;
  Fb().FileModified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Backspace() {
  TEXT_FILE_BUFFER &B = Fb();
  if (B.FilePosition.Column > 1) {
    // Positions count from 1, so at column 4 the third character is deleted and the cursor then
    // steps back onto its place.
    DeleteCharAt(B.CurrentLine, B.FilePosition.Column - 1);
    MoveLeft();
    gOnlyLineNeedRefresh = TRUE;
    B.FileModified = TRUE;
    return EFI_SUCCESS;
  }
  if (B.FilePosition.Row == 1) {
    return EFI_SUCCESS;
  }
  // Remembered first, because MoveLeft from column 1 goes to the end of the line above and changes
  // CurrentLine. Moving before the join leaves the cursor where the two texts meet.
  EDITOR_LINE_RECORD *Former = B.CurrentLine;
  MoveLeft();
  EFI_STATUS Status = JoinLines(B.CurrentLine, Former);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FreeLine(Former);
  B.NumLines--;
  gTextNeedRefresh = TRUE;
  B.FileModified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS DeleteKey() {
  TEXT_FILE_BUFFER &B = Fb();
  // HandleKey calls this directly, so the check in CharacterKey that covers Backspace does not
  // cover this key.
  if (B.ReadOnly) {
    SetStatusText(kReadOnlyText);
    return EFI_SUCCESS;
  }
  EDITOR_LINE_RECORD *Line = B.CurrentLine;
  // Within the line the character under the cursor goes. Just past its end the next line is joined
  // on, and at the end of the last line nothing happens.
  if (B.FilePosition.Column <= Line->Size) {
    DeleteCharAt(Line, B.FilePosition.Column);
    gOnlyLineNeedRefresh = TRUE;
  } else if (!IsLastLine(Line)) {
    EDITOR_LINE_RECORD *Next = LineOfLink(Line->Link.ForwardLink);
    EFI_STATUS Status = JoinLines(Line, Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FreeLine(Next);
    B.NumLines--;
    gTextNeedRefresh = TRUE;
  } else {
    return EFI_SUCCESS;
  }
  B.FileModified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CharacterKey(CHAR16 Char) {
  // Tested before the character is looked at, so on a read-only file even ignored or unknown
  // characters give this message.
  if (Fb().ReadOnly) {
    SetStatusText(kReadOnlyText);
    return EFI_SUCCESS;
  }
  if (Char == 0x00 || Char == 0x09) {
    return EFI_SUCCESS;
  }
  if (Char == 0x08) {
    return Backspace();
  }
  if (Char == 0x0A || Char == 0x0D) {
    return BreakLine();
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return InsertCharacter(Char);
  }
  SetStatusText(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS HandleKey(CONST EFI_INPUT_KEY *Key) {
  TEXT_FILE_BUFFER &B = Fb();
  switch (Key->ScanCode) {
    case SCAN_NULL:
      return CharacterKey(Key->UnicodeChar);
    case SCAN_UP:
      if (B.FilePosition.Row > 1) {
        MoveToRowClamped(B.FilePosition.Row - 1);
      }
      return EFI_SUCCESS;
    case SCAN_DOWN:
      if (B.CurrentLine->Buffer != nullptr && !IsLastLine(B.CurrentLine)) {
        MoveToRowClamped(B.FilePosition.Row + 1);
      }
      return EFI_SUCCESS;
    case SCAN_RIGHT:
      MoveRight();
      return EFI_SUCCESS;
    case SCAN_LEFT:
      MoveLeft();
      return EFI_SUCCESS;
    case SCAN_HOME:
      MoveTextPosition(B.FilePosition.Row, 1);
      return EFI_SUCCESS;
    case SCAN_END:
      MoveTextPosition(B.FilePosition.Row, B.CurrentLine->Size + 1);
      return EFI_SUCCESS;
    case SCAN_INSERT:
      B.ModeInsert = !B.ModeInsert;
      return EFI_SUCCESS;
    case SCAN_DELETE:
      return DeleteKey();
    case SCAN_PAGE_UP: {
      // A page is Rows() - 2 lines, stopping at row 1. With 25 screen rows, row 40 goes to 17, and
      // row 10 moves up 9 to row 1.
      UINTN Gap = B.FilePosition.Row <= Rows() - 2 ? B.FilePosition.Row - 1 : Rows() - 2;
      MoveToRowClamped(B.FilePosition.Row - Gap);
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_DOWN: {
      // With 25 screen rows and 100 lines, row 50 goes to 73, and row 90 moves down 10 to row 100.
      // The test adds instead of subtracting, so the unsigned values cannot wrap below zero.
      UINTN Gap = B.NumLines >= B.FilePosition.Row + Rows() - 2 ? Rows() - 2 : B.NumLines - B.FilePosition.Row;
      MoveToRowClamped(B.FilePosition.Row + Gap);
      return EFI_SUCCESS;
    }
    default:
      if (Key->ScanCode >= SCAN_F1 && Key->ScanCode <= SCAN_F12) {
        return DispatchFunctionKey(Key);
      }
      SetStatusText(u"Unknown Command");
      gMouseNeedRefresh = FALSE;
      return EFI_SUCCESS;
  }
}

// The pointer's movement and a click of its left button.
VOID HandlePointer() {
  EFI_SIMPLE_POINTER_STATE State;
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = gTextEditor.MouseInterface;
  // GetState also fails when nothing has changed since the last call, so this is the usual way out
  // on an idle pass.
  if (EFI_ERROR(Pointer->GetState(Pointer, &State))) {
    return;
  }
  TEXT_FILE_BUFFER &B = Fb();
  BOOLEAN Event = FALSE;
  if (State.RelativeMovementX != 0 || State.RelativeMovementY != 0) {
    INT32 StepX = PointerStep(&gTextEditor.MouseAccumulatorX, State.RelativeMovementX, Columns(),
                              Pointer->Mode->ResolutionX);
    INT32 StepY = PointerStep(&gTextEditor.MouseAccumulatorY, State.RelativeMovementY, Rows(),
                              Pointer->Mode->ResolutionY);
    INTN Column = (INTN)B.MousePosition.Column + StepX;
    INTN Row = (INTN)B.MousePosition.Row + StepY;
    // The pointer is held to the text area: on an 80 by 25 screen that is columns 1 to 80 and rows
    // 2 to 24, keeping it off the first and last rows.
    Column = Column < 1 ? 1 : Column > (INTN)Columns() ? (INTN)Columns() : Column;
    Row = Row < 2 ? 2 : Row > (INTN)Rows() - 1 ? (INTN)Rows() - 1 : Row;
    B.MousePosition = {(UINTN)Row, (UINTN)Column};
    Event = TRUE;
  }
  if (State.LeftButton) {
    // The text row is found from the cursor, whose place is known both in the file and on screen:
    // pointer row 10 with the cursor at screen row 5 and file row 105 gives 110. Clicks below the
    // text go to the last line.
    UINTN Row = B.MousePosition.Row + B.FilePosition.Row - B.DisplayPosition.Row;
    if (Row > B.NumLines) {
      Row = B.NumLines;
    }
    EDITOR_LINE_RECORD *Line = LineAtOffset((INTN)Row - (INTN)B.FilePosition.Row);
    // The column of the text under the pointer, the window's scroll taken in.
    UINTN Column = B.MousePosition.Column + B.LowVisibleRange.Column - 1;
    // A click to the right of the text lands just after its last character. Pointer column 5 with
    // the window starting at column 21 is column 25, which on a 10-character line becomes 11.
    if (Line != nullptr && Column > Line->Size + 1) {
      Column = Line->Size + 1;
    }
    MoveTextPosition(Row, Column);
    B.MousePosition = B.DisplayPosition;
    Event = TRUE;
  }
  if (Event) {
    gMouseEventSeen = TRUE;
    gMouseNeedRefresh = TRUE;
  }
}

EFI_STATUS RefreshTextEditor() {
  // Stall counts in microseconds, so the polling loop pauses for 50 on each pass.
  gBS->Stall(50);
  TEXT_FILE_BUFFER &B = Fb();
  TEXT_FILE_BUFFER &K = gFileBufferBackup;
  // When just one name is null, the first test already decides. StrCompare is therefore reached
  // only with two names.
  BOOLEAN NameChanged = (B.FileName == nullptr) != (K.FileName == nullptr) ||
                        (B.FileName != nullptr && StrCompare(B.FileName, K.FileName) != 0);
  if (gEditorFirst || NameChanged || B.FileType != K.FileType || B.FileModified != K.FileModified ||
      B.ReadOnly != K.ReadOnly) {
    RefreshEditorHeader(B.FileName, B.FileType, B.ReadOnly, B.FileModified, Columns(), Rows(), 0, 0);
    // Drawing a bar moves the console cursor, so it is put back in the text after each one.
    RestoreTextCursor();
  }
  if (gEditorFirst || B.FilePosition.Row != K.FilePosition.Row || B.FilePosition.Column != K.FilePosition.Column ||
      B.ModeInsert != K.ModeInsert || gEditorStatus.NeedRefresh) {
    RefreshStatusLine(Rows(), Columns(), B.FilePosition.Row, B.FilePosition.Column, B.ModeInsert);
    RestoreTextCursor();
  }
  if (gEditorFirst) {
    RestoreTextCursor();
  }
  EFI_STATUS Status = RefreshText();
  // Cleared only after the text is drawn, so the whole first refresh counts as the first.
  gEditorFirst = FALSE;
  return Status;
}

// Makes the directory of the first entry of "path" current when the Shell
// has none, so that relative names have a place to go.
VOID DefaultCurrentDirectory() {
  if (mShellProtocol == nullptr || mShellProtocol->GetCurDir(nullptr) != nullptr) {
    return;
  }
  CONST CHAR16 *Path = ShellQueryEnv(u"path");
  // The directory starts after the entry for the current directory (".;");
  // a value shorter than that names none.
  if (Path == nullptr || StrLen(Path) < 4) {
    return;
  }
  // Three characters are skipped: the value ".\;FS0:\efi\tools\;FS1:\" is cut at its next
  // semicolon to "FS0:\efi\tools\", and the loop after that keeps only "FS0:\". The cuts are made
  // in a copy, as the variable's value is const.
  PoolBuffer<CHAR16> Directory(ConcatFormat(nullptr, u"%s", Path + 3));
  if (!Directory) {
    return;
  }
  CHAR16 *Text = Directory.Get();
  for (CHAR16 *Each = Text; *Each != 0; Each++) {
    if (*Each == u';') {
      *Each = 0;
      break;
    }
  }
  for (CHAR16 *Each = Text; *Each != 0; Each++) {
    if (*Each == u'\\') {
      // Writing one past the backslash stays within the string, because at worst it replaces the
      // terminator.
      Each[1] = 0;
      break;
    }
  }
  if (*Text != 0) {
    mShellProtocol->SetCurDir(nullptr, Text);
  }
}

// Releases everything the editor set up.
VOID ReleaseTextEditor() {
  // Also runs after StartTextEditor has failed halfway, so each release called here has to accept
  // a part that was never set up.
  ReleaseEditorHeader();
  ReleaseStatusLine();
  ReleasePrompt();
  ReleaseCommandKeys();
  if (EFI_ERROR(ReleaseFileBuffer())) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EDIT_CLEANUP_BUFFER));
  }
  if (gTextEditor.CutLine != nullptr) {
    ReleasePool(gTextEditor.CutLine->Buffer);
    ReleasePool(gTextEditor.CutLine);
  }
  gTextEditor = {};
}

// Sets up the bars, the keys and the buffer; the failure's message id, or
// 0 when all is set.
EFI_STRING_ID StartTextEditor() {
  gTextEditor = {};
  gTextEditor.FileBuffer = &gFileBuffer;
  gTextEditor.ColorAttributes = (UINT32)Out()->Mode->Attribute;
  mOriginalConsole = SaveEditorConsole();
  // Rows() and Columns() read these fields, so they are filled in before the bars and the buffer
  // are set up. A failure below undoes nothing itself; EditCommand calls ReleaseTextEditor.
  gTextEditor.Columns = mOriginalConsole.Columns;
  gTextEditor.Rows = mOriginalConsole.Rows;
  gTextEditor.MouseInterface = FindEditorPointer();
  // A pointer device is optional. Without one the loop skips HandlePointer, which uses the
  // interface without a null check.
  gTextEditor.MouseSupported = gTextEditor.MouseInterface != nullptr;

  InitPrompt();
  gEditorStatus = {};
  if (EFI_ERROR(InitEditorHeader(u"UEFI EDIT"))) {
    return STRING_TOKEN(STR_EDIT_INIT_TITLE);
  }
  if (EFI_ERROR(InstallCommandKeys(kMenuRows, kControlKeys))) {
    return STRING_TOKEN(STR_EDIT_INIT_MENU);
  }
  if (EFI_ERROR(InitStatusLine())) {
    return STRING_TOKEN(STR_EDIT_INIT_STATUS);
  }
  if (EFI_ERROR(InitFileBuffer())) {
    return STRING_TOKEN(STR_EDIT_INIT_BUFFER);
  }
  return 0;
}

// The editor on the file named (or a new one); the status it ended with.
EFI_STATUS RunTextEditor(CONST CHAR16 *File) {
  Out()->ClearScreen(Out());
  Out()->EnableCursor(Out(), TRUE);
  gEditorFirst = TRUE;
  mEditorExit = FALSE;
  gTextNeedRefresh = gOnlyLineNeedRefresh = gMouseNeedRefresh = gMouseEventSeen = FALSE;
  BackupTextState();
  // Without a name on the command line, the name chosen by InitFileBuffer stays.
  if (File != nullptr) {
    SetBufferFileName(File);
  }
  PoolBuffer<CHAR16> Name(ConcatFormat(nullptr, u"%s", Fb().FileName));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ReadTextFile(Name.Get(), FALSE);
  // A first read that fails ends the editor, while a failed open later on returns to the loop with
  // its message.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RefreshTextEditor();
  // Other errors only show a message and the loop goes on; the next key replaces Status.
  while (Status != EFI_OUT_OF_RESOURCES && !mEditorExit) {
    gMouseEventSeen = FALSE;
    // Taken before any input is handled, so the refresh at the end of the pass sees every change
    // the pass made.
    BackupTextState();
    if (gTextEditor.MouseSupported) {
      HandlePointer();
    }
    EFI_INPUT_KEY Key;
    // ReadKeyStroke does not wait. With no key pending it returns an error, and the pass goes on
    // to the refresh so that pointer movement is still drawn.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      gMouseNeedRefresh = TRUE;
      gEditorStatus.NeedRefresh = TRUE;
      // Control keys are tried first, and any result but success hands the key on to HandleKey.
      if (DispatchControlKey(&Key) == EFI_SUCCESS) {
        Status = EFI_SUCCESS;
      } else {
        Status = HandleKey(&Key);
      }
      // The general text is used only when the failing command left no message of its own.
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusText()[0] == 0) {
        SetStatusText(u"Disk Error. Try Again");
      }
    }
    RefreshTextEditor();
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI EditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static constexpr SHELL_OPTION_ROW kOptions[] = {{nullptr, OptEnd}};
  Debug1Options Options;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kOptions, u"edit", &Done);
  if (Done) {
    return Result;
  }
  // The file is read from position 1, so a count of 2 is the command with one file name.
  if (Options.Count() > 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"edit");
    return SHELL_INVALID_PARAMETER;
  }
  DefaultCurrentDirectory();
  EFI_STRING_ID Failure = StartTextEditor();
  if (Failure != 0) {
    DEBUG1_PRINT(Failure);
    ReleaseTextEditor();
    Out()->ClearScreen(Out());
    Out()->EnableCursor(Out(), TRUE);
    DEBUG1_PRINT(STRING_TOKEN(STR_EDIT_INIT_FAILED));
    return SHELL_SUCCESS;
  }
  EFI_STATUS Status = RunTextEditor(Options.Positional(1));
  PoolBuffer<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES) {
    // Copied before the release, which also tears down the status line. After running out of
    // memory no copy is tried.
    Message.Reset(ConcatFormat(nullptr, u"%s", StatusText()));
  }
  ReleaseTextEditor();
  // The console is restored before the messages below, so they are printed on the shell's screen.
  RestoreEditorConsole(mOriginalConsole);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), u"edit");
  } else if (EFI_ERROR(Status)) {
    if (Message && Message.Get()[0] != 0) {
      DEBUG1_PRINT(STRING_TOKEN(STR_EDIT_ERROR), Message.Get());
    } else {
      DEBUG1_PRINT(STRING_TOKEN(STR_EDIT_UNKNOWN_ERROR));
    }
  }
  // Editor failures are reported as text only; the shell still gets success.
  return SHELL_SUCCESS;
}
