// The display loop: lays a form out, builds its menu lines, chooses the
// highlighted line and the top of the screen, and runs the states that draw,
// read keys, move the highlight and scroll until the user selects something,
// changes a value, presses a hot key or leaves the form.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "Scrivel.h"

// One DisplayForm call serves one form until it produces a result for the caller in gUserInput.
// The layout goes into globals, the form's statements become lines in gMenuOption, and a switch on
// ControlFlag then runs with each state naming the next. A key turns into a SCREEN_OPERATION and
// that into a CONTROL_FLAG; the moving states change the highlight, the top line and its hidden
// rows, then return to the repaint. The lines are freed on the way out, while gHighligthMenuInfo
// keeps enough to find the same place in the next call.
LIST_LINK gMenuOption = {&gMenuOption, &gMenuOption};
// Set when the form's refresh event ends the wait for a key. The next DisplayForm then goes back
// to the remembered highlight instead of the one the form names, and clears the flag once the
// highlight is settled.
BOOLEAN gRefreshPending;
// Holds plus or minus only around the ProcessQuestion call made for the '+' and '-' keys; Enter
// sets it to PENDING_NONE before selecting, so that the question is not taken as an adjustment.
UINTN gPendingAdjust;
UINTN gPromptWidth;
UINTN gOptionWidth;
UINTN gHelpBlockWidth;
// Blank columns on each side of a modal form, a sixth of the screen area's width.
UINTN gModalIndent;

namespace {

// What a key asks for, before it is known whether the form can carry it out. OP_NONE is also the
// answer for a scan code that has no entry in kScanCodeTable.
enum SCREEN_OPERATION : UINT32 {
  OP_NONE = 0,
  OP_SELECT = 1,
  OP_UP = 2,
  OP_DOWN = 3,
  OP_LEFT = 4,
  OP_RIGHT = 5,
  OP_ESCAPE = 6,
  OP_PAGE_UP = 8,
  OP_PAGE_DOWN = 9,
  OP_HOT_KEY = 10,
};

// The states of the loop in DisplayForm. A state that leaves ControlFlag alone runs again, which
// is how CF_READ_KEY ignores a key.
enum CONTROL_FLAG : UINT32 {
  CF_INITIALIZE = 0,
  CF_REPAINT = 2,
  CF_REFRESH_HIGHLIGHT = 3,
  CF_UPDATE_HELP = 4,
  CF_PREPARE_KEY = 5,
  CF_READ_KEY = 6,
  CF_SCREEN_OPERATION = 7,
  CF_SELECT = 8,
  CF_ESCAPE = 9,
  CF_LEFT = 10,
  CF_RIGHT = 11,
  CF_UP = 12,
  CF_PAGE_UP = 13,
  CF_PAGE_DOWN = 14,
  CF_DOWN = 15,
  CF_NO_OPERATION = 16,
  CF_EXIT = 17,
  CF_HOT_KEY = 18,
};

struct PAIR {
  UINT32 Key;
  UINT32 Value;
};

// Selecting and hot keys are missing here on purpose of the lookup: the first comes from
// characters, the second from the form's own list, which is searched only when this table gives
// OP_NONE.
constexpr PAIR kScanCodeTable[] = {
    {SCAN_UP, OP_UP},       {SCAN_DOWN, OP_DOWN}, {SCAN_PAGE_UP, OP_PAGE_UP}, {SCAN_PAGE_DOWN, OP_PAGE_DOWN},
    {SCAN_ESC, OP_ESCAPE},  {SCAN_LEFT, OP_LEFT}, {SCAN_RIGHT, OP_RIGHT},
};

// Has an entry for each SCREEN_OPERATION value; one added without an entry would fall back to
// CF_NO_OPERATION and do nothing.
constexpr PAIR kOperationTable[] = {
    {OP_NONE, CF_NO_OPERATION}, {OP_SELECT, CF_SELECT},       {OP_UP, CF_UP},       {OP_DOWN, CF_DOWN},
    {OP_LEFT, CF_LEFT},         {OP_RIGHT, CF_RIGHT},         {OP_ESCAPE, CF_ESCAPE}, {OP_PAGE_UP, CF_PAGE_UP},
    {OP_PAGE_DOWN, CF_PAGE_DOWN}, {OP_HOT_KEY, CF_HOT_KEY},
};

// The value paired with Key in a table, or Missing.
UINT32 LookUp(const PAIR *Table, UINTN Count, UINT32 Key, UINT32 Missing) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Key == Key) {
      return Table[Index].Value;
    }
  }
  return Missing;
}

MENU_OPTION_ENTRY *LineAt(LIST_LINK *Link) { return MENU_OPTION_FROM_LINK(Link); }

BOOLEAN IsModal() { return (gCurrentForm->Attributes & FORM_ATTRIBUTE_MODAL) != 0; }

// The question id that identifies a line, or 0 for a statement without one.
EFI_QUESTION_ID QuestionIdOf(const MENU_OPTION_ENTRY *Line) {
  const EFI_IFR_OP_HEADER *OpCode = Line->Statement->OpCode;
  // An opcode too short for a question header has no id to read, and the bytes used below would
  // lie in other fields or past its end.
  if (OpCode->Length < sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *)OpCode;
  // The id follows the 2-byte opcode header and the 2-byte prompt and help ids, low byte first:
  // bytes 0x34, 0x12 give 0x1234. Reading single bytes needs no alignment.
  return (EFI_QUESTION_ID)(Bytes[6] | (Bytes[7] << 8));
}

// Whether a line's opcode holds the bytes of a remembered copy.
BOOLEAN SameOpCode(const MENU_OPTION_ENTRY *Line, const UINT8 *Copy) {
  const UINTN Length = ((const EFI_IFR_OP_HEADER *)Copy)->Length;
  // The lengths are compared first, so the byte comparison cannot run past the shorter opcode.
  return Line->Statement->OpCode->Length == Length && CompareBytes(Line->Statement->OpCode, Copy, Length) == 0;
}

// Earlier statements whose opcode bytes equal this line's (a date or time
// counts once, by its first part).
UINTN CountMatchingOpCodes(LIST_LINK *Link) {
  // Link must be in gMenuOption, since the walk stops only on reaching it. The result tells
  // identical statements apart: the third of three equal text lines gets 2.
  const MENU_OPTION_ENTRY *Line = LineAt(Link);
  UINTN Count = 0;
  for (LIST_LINK *Each = GetFirstNode(&gMenuOption); Each != Link; Each = GetNodeAfter(&gMenuOption, Each)) {
    const MENU_OPTION_ENTRY *Other = LineAt(Each);
    // Sequence 0 counts a date or time once, and the statement test keeps a later part from
    // counting the first part of its own statement.
    if (Other->Sequence == 0 && Other->Statement != Line->Statement &&
        SameOpCode(Other, (const UINT8 *)Line->Statement->OpCode)) {
      Count++;
    }
  }
  return Count;
}

// Remembers one line by question id, or by a copy of its opcode and the
// index among identical ones.
VOID RememberLine(LIST_LINK *Link, EFI_QUESTION_ID *QuestionId, UINT8 **OpCode, UINTN *Index) {
  // The old copy is released before anything else, so each call leaves either a fresh memory of
  // one line or none; a null link or the list head just forgets.
  if (*OpCode != nullptr) {
    ReleasePool(*OpCode);
    *OpCode = nullptr;
  }
  *QuestionId = 0;
  *Index = 0;
  if (Link == nullptr || IsListEnd(&gMenuOption, Link)) {
    return;
  }
  const MENU_OPTION_ENTRY *Line = LineAt(Link);
  *QuestionId = QuestionIdOf(Line);
  // A copy is needed because the line is freed when DisplayForm ends. If the allocation fails the
  // copy stays null, and MatchesRemembered then matches no line.
  if (*QuestionId == 0) {
    *OpCode = (UINT8 *)AllocatePoolCopy(Line->Statement->OpCode->Length, Line->Statement->OpCode);
    *Index = CountMatchingOpCodes(Link);
  }
}

// Whether a line is the one remembered.
BOOLEAN MatchesRemembered(LIST_LINK *Link, EFI_QUESTION_ID QuestionId, const UINT8 *OpCode, UINTN Index) {
  const MENU_OPTION_ENTRY *Line = LineAt(Link);
  // With an id the id alone decides, even if the opcode bytes have changed. The three lines of a
  // date or time share it, so a caller that needs the exact part must compare Sequence as well.
  if (QuestionId != 0) {
    return QuestionIdOf(Line) == QuestionId;
  }
  return OpCode != nullptr && QuestionIdOf(Line) == 0 && SameOpCode(Line, OpCode) &&
         CountMatchingOpCodes(Link) == Index;
}

// Keeps the place for the next DisplayForm and also publishes the highlighted statement in
// gUserInput, so it has to run after each change of the highlight and before the form is left.
VOID SaveHighlightState(LIST_LINK *Highlight, LIST_LINK *TopOfScreen, UINTN SkipValue) {
  HIGHLIGHT_MENU_STATE &State = gHighligthMenuInfo;
  State.HiiHandle = gCurrentForm->HiiHandle;
  State.FormId = gCurrentForm->FormId;
  // A form without lines passes the list head as its highlight, which is no MENU_OPTION_ENTRY and
  // must not be read as one.
  if (Highlight == nullptr || IsListEnd(&gMenuOption, Highlight)) {
    RememberLine(nullptr, &State.HLTQuestionId, &State.HLTOpCode, &State.HLTIndex);
    RememberLine(nullptr, &State.TOSQuestionId, &State.TOSOpCode, &State.TOSIndex);
    State.HLTSequence = 0;
    State.SkipValue = 0;
    gUserInput->SelectedStatement = nullptr;
    return;
  }
  RememberLine(Highlight, &State.HLTQuestionId, &State.HLTOpCode, &State.HLTIndex);
  State.HLTSequence = LineAt(Highlight)->Sequence;
  RememberLine(TopOfScreen, &State.TOSQuestionId, &State.TOSOpCode, &State.TOSIndex);
  State.SkipValue = (UINT16)SkipValue;
  gUserInput->SelectedStatement = LineAt(Highlight)->Statement;
}

// Returns the first match in list order and does not look at Sequence; the caller moves a date or
// time to its first part anyway.
LIST_LINK *FindSavedTopOption() {
  const HIGHLIGHT_MENU_STATE &State = gHighligthMenuInfo;
  for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsListEnd(&gMenuOption, Link);
       Link = GetNodeAfter(&gMenuOption, Link)) {
    if (MatchesRemembered(Link, State.TOSQuestionId, State.TOSOpCode, State.TOSIndex)) {
      return Link;
    }
  }
  return nullptr;
}

// Given a statement, finds its first line; given null, finds the remembered highlight, down to the
// same part of a date or time. Null means no such line, and DisplayForm then starts from the first
// selectable one.
LIST_LINK *FindHighlightOption(const DISPLAY_STATEMENT *Statement) {
  const HIGHLIGHT_MENU_STATE &State = gHighligthMenuInfo;
  for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsListEnd(&gMenuOption, Link);
       Link = GetNodeAfter(&gMenuOption, Link)) {
    if (Statement != nullptr) {
      if (LineAt(Link)->Statement == Statement) {
        return Link;
      }
    } else if (LineAt(Link)->Sequence == State.HLTSequence &&
               MatchesRemembered(Link, State.HLTQuestionId, State.HLTOpCode, State.HLTIndex)) {
      return Link;
    }
  }
  // Only the search for the remembered line may come up empty; a statement the caller names is
  // expected to be in the list.
  ASSERT(Statement == nullptr);
  return nullptr;
}

// The rows a line takes, its rows counted if it was never laid out.
UINTN RowsOf(LIST_LINK *Link) {
  MENU_OPTION_ENTRY *Line = LineAt(Link);
  // Row 0 marks a line no repaint has placed. The repaint never assigns it, because the first menu
  // row lies below the top of the page.
  if (Line->Row == 0) {
    RecountOptionRows(Line);
  }
  return Line->RowCount;
}

// The rows of the statement a line belongs to (a date or time takes one).
UINTN StatementRows(LIST_LINK *Link) { return IsDateOrTime(LineAt(Link)) ? 1 : RowsOf(Link); }

// Walks from Position itself and returns the rows passed over, or -1 with Position unchanged if
// the list ends first. GapToTop is the number of rows it may use in either direction. With one-row
// lines text, text, question and a gap of 5, it stops on the question and returns 2; with a gap of
// 1 it stops on the second text and returns 1.
INTN MoveToSelectable(BOOLEAN GoUp, LIST_LINK **Position, UINTN GapToTop, BOOLEAN FindInForm) {
  LIST_LINK *Link = *Position;
  LIST_LINK *Previous = Link;
  UINTN Distance = 0;
  while (!IsListEnd(&gMenuOption, Link)) {
    const UINTN Rows = RowsOf(Link);
    // Tested before selectability, so a selectable line that fits only in part ends the walk too.
    // FindInForm then keeps the last line that did fit; otherwise the caller gets the line that
    // did not and has to scroll to it.
    if (Distance + Rows > GapToTop) {
      *Position = FindInForm ? Previous : Link;
      return (INTN)Distance;
    }
    if (IsSelectableOption(LineAt(Link))) {
      *Position = Link;
      return (INTN)Distance;
    }
    Distance += Rows;
    Previous = Link;
    Link = GoUp ? GetNodeBefore(&gMenuOption, Link) : GetNodeAfter(&gMenuOption, Link);
  }
  return -1;
}

// The top line and its hidden rows that put Rows rows up to and including
// Position on the page.
LIST_LINK *FindTopForRows(LIST_LINK *Position, UINTN Rows, UINTN *Skip) {
  // Walks up and takes each line's rows off the total. For 5 rows and lines of 3, 2 and 2 rows
  // ending at Position, 5 becomes 3, then 1, and the 3-row line becomes the top with 2 rows
  // hidden.
  UINTN Remaining = Rows;
  LIST_LINK *Link = Position;
  for (;;) {
    const UINTN Count = RowsOf(Link);
    if (Count >= Remaining) {
      *Skip = Count - Remaining;
      return Link;
    }
    Remaining -= Count;
    LIST_LINK *Before = GetNodeBefore(&gMenuOption, Link);
    // The list starts before the rows are used up: the page begins with the first line, whole, and
    // Position ends higher than the last row.
    if (IsListEnd(&gMenuOption, Before)) {
      *Skip = 0;
      return Link;
    }
    Link = Before;
  }
}

// Moves a date or time line to its first part going up, or its last going down, and leaves other
// lines and the list head alone. It relies on the three parts standing next to each other with
// Sequence 0, 1 and 2.
UINTN AlignDateTimePosition(BOOLEAN GoUp, LIST_LINK **Position) {
  if (*Position == nullptr || IsListEnd(&gMenuOption, *Position) || !IsDateOrTime(LineAt(*Position))) {
    return 0;
  }
  UINTN Moved = 0;
  if (GoUp) {
    while (LineAt(*Position)->Sequence > 0) {
      Moved |= LineAt(*Position)->RowCount == 0 ? 1 : 0;
      *Position = GetNodeBefore(&gMenuOption, *Position);
    }
  } else {
    while (LineAt(*Position)->Sequence < 2) {
      Moved |= LineAt(*Position)->RowCount == 0 ? 1 : 0;
      *Position = GetNodeAfter(&gMenuOption, *Position);
    }
  }
  return Moved;
}

// The top line and its hidden rows that show Line's statement on the last
// rows of the page, or Line itself as the top when the statement is taller
// than the page. A date or time ends on its third line, the one with a row.
LIST_LINK *FindTopShowing(LIST_LINK *Line, UINTN Rows, UINTN *Skip) {
  if (StatementRows(Line) >= Rows) {
    *Skip = 0;
    return Line;
  }
  LIST_LINK *Last = Line;
  // The rows must be counted from the last part, as the parts before it add none; the top found is
  // then moved up so that a page never begins in the middle of a date or time.
  AlignDateTimePosition(FALSE, &Last);
  LIST_LINK *Top = FindTopForRows(Last, Rows, Skip);
  AlignDateTimePosition(TRUE, &Top);
  return Top;
}

// Whether a repaint from Top, less its Skip hidden rows, lays Line out on
// one of the page's Rows rows.
BOOLEAN StartsOnPage(LIST_LINK *Top, UINTN Skip, LIST_LINK *Line, UINTN Rows) {
  // Counts the way the CF_REPAINT loop does, and must stay in step with it. A line that starts on
  // the last row passes though its end is cut off; a line above Top fails, because the walk only
  // goes down.
  UINTN Shown = 0;
  for (LIST_LINK *Link = Top; !IsListEnd(&gMenuOption, Link) && Shown < Rows;
       Link = GetNodeAfter(&gMenuOption, Link)) {
    if (Link == Line) {
      return TRUE;
    }
    const UINTN Hidden = Link == Top ? Skip : 0;
    const UINTN Count = RowsOf(Link);
    Shown += Count > Hidden ? Count - Hidden : 0;
  }
  return FALSE;
}

// The help of the highlighted line, cut into lines and pages.
struct HelpState {
  // One block holds the lines at a fixed stride, line Index starting at Index * LineWidth; the
  // header and bottom blocks work alike.
  CHAR16 *Lines = nullptr;
  UINT16 LineWidth = 0;
  UINTN Count = 0;
  CHAR16 *Header = nullptr;
  UINT16 HeaderWidth = 0;
  UINTN HeaderCount = 0;
  CHAR16 *Bottom = nullptr;
  UINT16 BottomWidth = 0;
  UINTN BottomCount = 0;
  // Counted from 0, so the last page is Pages - 1. It lives until the next BuildHelp, which starts
  // again at the first page.
  UINTN Page = 0;
  UINTN Pages = 1;
  BOOLEAN MultiPage = FALSE;

  // There is no destructor, so whoever leaves the loop has to call this; BuildHelp calls it as
  // well, before it fills the state again.
  VOID Free() {
    CHAR16 **Blocks[] = {&Lines, &Header, &Bottom};
    for (CHAR16 **Block : Blocks) {
      if (*Block != nullptr) {
        ReleasePool(*Block);
        *Block = nullptr;
      }
    }
    Count = HeaderCount = BottomCount = 0;
    MultiPage = FALSE;
    Pages = 1;
    Page = 0;
  }
};

// Rebuilds the help of a line.
VOID BuildHelp(HelpState &Help, MENU_OPTION_ENTRY *Line, UINTN Rows) {
  Help.Free();
  const EFI_IFR_OP_HEADER *OpCode = Line->Statement->OpCode;
  // The help id sits in bytes 4 and 5, after the opcode header and the prompt id; a shorter opcode
  // has no help.
  const EFI_STRING_ID HelpId = OpCode->Length >= 6 ? (EFI_STRING_ID)(((const UINT8 *)OpCode)[4] |
                                                                     (((const UINT8 *)OpCode)[5] << 8))
                                                   : 0;
  const EFI_IFR_TYPE_VALUE &Value = Line->Statement->CurrentValue.Value;
  // A month or hour of 0xFF marks a date or time that has no usable value, and the failure text is
  // then shown, after the line's help if it has one.
  const BOOLEAN Unknown = (OpCode->OpCode == EFI_IFR_DATE_OP && Value.date.Month == 0xFF) ||
                          (OpCode->OpCode == EFI_IFR_TIME_OP && Value.time.Hour == 0xFF);
  PoolPointer<CHAR16> Text;
  if (HelpId == 0 || !IsSelectableOption(Line)) {
    Text.Reset(GetRendererString(Unknown ? STR_DATE_TIME_FAILED : STR_EMPTY_TEXT));
  } else {
    Text.Reset(GetLibraryString(HelpId, Line->Handle));
    if (Unknown) {
      PoolPointer<CHAR16> Failed(GetRendererString(STR_DATE_TIME_FAILED));
      Text.Reset(ConcatFormat(Text.Get(), u"%s", Failed.Get()));
    }
  }
  // The state stays empty here, and DrawHelp blanks the whole column.
  if (!Text) {
    return;
  }
  Help.Count = SplitHelpText(Text.Get(), &Help.Lines, &Help.LineWidth);
  // The paging arithmetic divides by Rows - 2, and the front page layout can leave as few as 2
  // rows. Help that is too long is then cut instead of paged.
  if (Help.Count > Rows && Rows > 2) {
    PoolPointer<CHAR16> Up(GetRendererString(STR_MORE_UP));
    PoolPointer<CHAR16> Down(GetRendererString(STR_MORE_DOWN));
    Help.HeaderCount = SplitHelpText(Up.Get(), &Help.Header, &Help.HeaderWidth);
    Help.BottomCount = SplitHelpText(Down.Get(), &Help.Bottom, &Help.BottomWidth);
    Help.MultiPage = TRUE;
    // Counts one row for each paging line, so the first and last page hold Rows - 1 lines and
    // those between hold Rows - 2. With 10 rows, 18 lines take two pages. For 30 lines, 21 remain
    // after the first page; 21 / 8 is 2 with a remainder, which makes 4 pages.
    if (Help.Count <= 2 * (Rows - 1)) {
      Help.Pages = 2;
    } else {
      const UINTN Rest = Help.Count - (Rows - 1);
      Help.Pages = Rest / (Rows - 2) + (Rest % (Rows - 2) == 0 ? 1 : 2);
    }
  }
}

// Prints paging lines right-aligned to the help column's last cell.
VOID PrintPagingLines(const CHAR16 *Block, UINT16 Width, UINTN Count, UINTN FirstRow) {
  const UINTN Right = gMenuArea.RightColumn;
  const UINTN HelpColumn = Right - gHelpBlockWidth;
  for (UINTN Index = 0; Index < Count; Index++) {
    const CHAR16 *Text = &Block[Index * Width];
    gST->ConOut->SetAttribute(gST->ConOut, SUBTITLE_ATTRIBUTE);
    PrintStringWithWidth(HelpColumn, FirstRow + Index, u"", gHelpBlockWidth);
    // A GetStringWidth of 22 gives 10 cells, so the text starts at Right - 10 and ends in the
    // column before Right. Text as wide as the column or wider starts at its left edge instead.
    const UINTN Cells = GetStringWidth(Text) / 2 - 1;
    gST->ConOut->SetAttribute(gST->ConOut, HELP_PAGING_ATTRIBUTE);
    PrintStringAt(Cells < gHelpBlockWidth ? Right - Cells : HelpColumn, FirstRow + Index, Text);
  }
}

// Draws the current page of the help column.
VOID DrawHelp(const HelpState &Help, UINTN Rows) {
  const UINTN HelpColumn = gMenuArea.RightColumn - gHelpBlockWidth;
  const UINTN FirstRow = gMenuArea.TopRow + 1;
  UINTN Row = FirstRow;
  UINTN First = 0;
  UINTN Shown = Rows;
  if (Help.MultiPage) {
    const BOOLEAN Last = Help.Page + 1 >= Help.Pages;
    if (Help.Page > 0) {
      PrintPagingLines(Help.Header, Help.HeaderWidth, Help.HeaderCount, Row);
      Row += Help.HeaderCount;
      First = (Rows - Help.BottomCount) + (Rows - Help.HeaderCount - Help.BottomCount) * (Help.Page - 1);
    }
    // The rows left below the header, less the bottom lines unless this is the last page: 8 on a
    // middle page of 10 rows.
    Shown = FirstRow + Rows - Row - (Last ? 0 : Help.BottomCount);
  }
  gST->ConOut->SetAttribute(gST->ConOut, SUBTITLE_ATTRIBUTE);
  for (UINTN Index = 0; Index < Shown && First + Index < Help.Count; Index++) {
    PrintStringWithWidth(HelpColumn, Row++, &Help.Lines[(First + Index) * Help.LineWidth], gHelpBlockWidth);
  }
  // Only the last or single page can end early and leave text of an earlier page below it, so only
  // here are the remaining rows blanked.
  if (!Help.MultiPage || Help.Page + 1 >= Help.Pages) {
    for (; Row < FirstRow + Rows; Row++) {
      PrintStringWithWidth(HelpColumn, Row, u"", gHelpBlockWidth);
    }
    gST->ConOut->SetCursorPosition(gST->ConOut, gMenuArea.RightColumn - 1, gMenuArea.BottomRow - 2);
  } else {
    PrintPagingLines(Help.Bottom, Help.BottomWidth, Help.BottomCount, gMenuArea.BottomRow - 1 - Help.BottomCount);
  }
}

// The question a hot key's action asks: "Save configuration changes and
// exit?" for submit and exit.
CHAR16 *HotKeyQuestion(UINT32 Action) {
  // The three arrays are parallel and the loop's 5 is their length, so a new action needs an entry
  // in each. Their order is also the order of the words in the question.
  static constexpr UINT32 kBits[] = {ACTION_DISCARD, ACTION_DEFAULT, ACTION_SUBMIT, ACTION_RESET, ACTION_EXIT};
  static constexpr EFI_STRING_ID kFirst[] = {STR_DISCARD_CHANGES, STR_LOAD_DEFAULTS, STR_SAVE_CHANGES, STR_RESET,
                                             STR_EXIT};
  // Discarding has no lower-case form; it is always the first bit.
  static constexpr EFI_STRING_ID kFurther[] = {STR_DISCARD_CHANGES, STR_LOAD_DEFAULTS_LOWER, STR_SAVE_CHANGES_LOWER,
                                               STR_RESET_LOWER, STR_EXIT_LOWER};
  CHAR16 *Question = nullptr;
  for (UINTN Index = 0; Index < 5; Index++) {
    if ((Action & kBits[Index]) == 0) {
      continue;
    }
    CHAR16 *Longer = Question == nullptr
                         ? ConcatFormat(nullptr, u"%s", RendererText(kFirst[Index]))
                         : ConcatFormat(Question, u"%s%s", RendererText(STR_AND), RendererText(kFurther[Index]));
    // Released only after the longer string was built from it, and before the test for failure, so
    // a failed step leaks nothing.
    if (Question != nullptr) {
      ReleasePool(Question);
    }
    Question = Longer;
    if (Question == nullptr) {
      return nullptr;
    }
  }
  CHAR16 *Whole = ConcatFormat(Question, u"%s", RendererText(STR_QUESTION_MARK));
  if (Question != nullptr) {
    ReleasePool(Question);
  }
  return Whole;
}

}  // namespace

// The opcode copies outlive each DisplayForm call, so they need this separate release. The
// remembered question ids stay, and lines with an id can still be found afterwards.
VOID ReleaseHighlightState(VOID) {
  UINT8 **Copies[] = {&gHighligthMenuInfo.HLTOpCode, &gHighligthMenuInfo.TOSOpCode};
  for (UINT8 **Copy : Copies) {
    if (*Copy != nullptr) {
      ReleasePool(*Copy);
      *Copy = nullptr;
    }
  }
}

// Expects gCurrentForm to be set. A screen too small gives EFI_INVALID_PARAMETER before any line
// is built, and a failed draw gives its own status; otherwise it returns EFI_SUCCESS with the
// statement, and where one applies the action, in gUserInput.
EFI_STATUS DisplayForm(VOID) {
  FORM_DISPLAY_DATA *Form = gCurrentForm;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  const BOOLEAN Modal = IsModal();

  // The layout.
  UINTN HotKeys = 0;
  for (LIST_LINK *Link = GetFirstNode(&Form->HotKeyList); !IsListEnd(&Form->HotKeyList, Link);
       Link = GetNodeAfter(&Form->HotKeyList, Link)) {
    HotKeys++;
  }
  // Up to 2 hot keys give 4 rows, 3 give 5 and 7 give 6. The size checks and the page height below
  // both depend on it.
  gFooterRows = HotKeys / 3 + 4;
  UINTN Columns = 0;
  UINTN ScreenRows = 0;
  Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &ScreenRows);
  gScreenArea = {0, Columns, 0, ScreenRows};
  if (Form->ScreenArea != nullptr) {
    // The order of the tests matters: the edges are compared before they are subtracted, since an
    // unsigned difference of swapped edges would wrap and pass as a large size.
    const SCREEN_DESCRIPTOR &Area = *Form->ScreenArea;
    if (Area.RightColumn > Columns || Area.BottomRow > ScreenRows || Area.RightColumn <= Area.LeftColumn ||
        Area.BottomRow <= Area.TopRow || Area.RightColumn - Area.LeftColumn < 3 ||
        Area.BottomRow - Area.TopRow <= gFooterRows + 10) {
      return EFI_INVALID_PARAMETER;
    }
    gScreenArea = Area;
  }
  if (gScreenArea.BottomRow - gScreenArea.TopRow <= gFooterRows + 10 || gScreenArea.RightColumn < 12) {
    return EFI_INVALID_PARAMETER;  // a console too small for a page
  }
  // Reset before the scans, which can turn the form into a front page. All of them must be done
  // before the menu area is computed, because a front page gives up 6 rows at the top instead of
  // 3.
  gFrameStyle = FRAME_STYLE_FRAMED;
  for (LIST_LINK *Link = GetFirstNode(&Form->StatementListOutsideForm);
       !IsListEnd(&Form->StatementListOutsideForm, Link); Link = GetNodeAfter(&Form->StatementListOutsideForm, Link)) {
    ScanBannerOpCode(STATEMENT_FROM_LINK(Link)->OpCode);
  }
  for (LIST_LINK *Link = GetFirstNode(&Form->StatementList); !IsListEnd(&Form->StatementList, Link);
       Link = GetNodeAfter(&Form->StatementList, Link)) {
    DISPLAY_STATEMENT *Statement = STATEMENT_FROM_LINK(Link);
    ScanBannerOpCode(Statement->OpCode);
    for (LIST_LINK *Nested = GetFirstNode(&Statement->NestedList); !IsListEnd(&Statement->NestedList, Nested);
         Nested = GetNodeAfter(&Statement->NestedList, Nested)) {
      ScanBannerOpCode(STATEMENT_FROM_LINK(Nested)->OpCode);
    }
  }
  // On an 80 by 25 console with no hot keys and a framed form this gives rows 3 to 20. Lines then
  // go on rows 4 to 18, 15 in all, while rows 3 and 19 are kept for the scroll arrows.
  gMenuArea = {gScreenArea.LeftColumn, gScreenArea.RightColumn,
               gScreenArea.TopRow + (gFrameStyle == FRAME_STYLE_FRONT_PAGE ? 6 : 3),
               gScreenArea.BottomRow - 1 - gFooterRows};
  const UINTN Left = gMenuArea.LeftColumn;
  const UINTN Right = gMenuArea.RightColumn;
  const UINTN FirstRow = gMenuArea.TopRow + 1;
  const UINTN LastRow = gMenuArea.BottomRow - 2;
  const UINTN Rows = gMenuArea.BottomRow - gMenuArea.TopRow - 2;

  if (gRepaintAll || Modal) {
    Out->SetAttribute(Out, SCREEN_ATTRIBUTE);
    ClearRows(0, gScreenArea.RightColumn, 0, gScreenArea.BottomRow - 1, ERASED_ATTRIBUTE);
    gRepaintAll = FALSE;
  }
  if (!Modal) {
    DrawPageFrame(Form);
  }

  // With 80 columns Width3 is 26, so the prompt and the value get 27 columns each and the help 23.
  // The remainder of the division goes to the prompt.
  const UINTN Width3 = (Right - Left) / 3;
  gPromptWidth = Right - 1 - Left - 2 * Width3;
  gOptionWidth = Width3 + 1;
  gHelpBlockWidth = Width3 - 3;
  gModalIndent = (Right - Left) / 6;
  // The list head is reset without freeing anything, so the lines of an earlier call must be gone
  // by now; Finish sees to that.
  InitListHead(&gMenuOption);
  UINT16 EntryNumber = 0;
  for (LIST_LINK *Link = GetFirstNode(&Form->StatementList); !IsListEnd(&Form->StatementList, Link);
       Link = GetNodeAfter(&Form->StatementList, Link)) {
    DISPLAY_STATEMENT *Statement = STATEMENT_FROM_LINK(Link);
    // A GUID opcode gets no line of its own, but the statements nested under it are still added.
    if (Statement->OpCode->OpCode != EFI_IFR_GUID_OP) {
      AddMenuOption(Statement, &EntryNumber, FALSE);
    }
    for (LIST_LINK *Nested = GetFirstNode(&Statement->NestedList); !IsListEnd(&Statement->NestedList, Nested);
         Nested = GetNodeAfter(&Statement->NestedList, Nested)) {
      DISPLAY_STATEMENT *Inner = STATEMENT_FROM_LINK(Nested);
      if (Inner->OpCode->OpCode != EFI_IFR_GUID_OP) {
        AddMenuOption(Inner, &EntryNumber, TRUE);
      }
    }
  }
  const BOOLEAN HasLines = !IsListEmpty(&gMenuOption);

  // The highlight and the top of the screen.
  LIST_LINK *Highlight = nullptr;
  LIST_LINK *Top = nullptr;
  UINTN SkipValue = 0;
  const BOOLEAN SameForm =
      gHighligthMenuInfo.HiiHandle == Form->HiiHandle && gHighligthMenuInfo.FormId == Form->FormId;
  // The remembered hidden rows mean something only together with the remembered top line, so both
  // are restored or neither is.
  const auto RememberedTop = [&](LIST_LINK *Line) {
    Top = FindSavedTopOption();
    if (Top != nullptr) {
      AlignDateTimePosition(TRUE, &Top);
      SkipValue = gHighligthMenuInfo.SkipValue;
    } else {
      Top = FindTopShowing(Line, Rows, &SkipValue);
    }
  };
  if (HasLines) {
    // After a refresh the user's own place wins over the form's wish. If that line is gone, the
    // search for the first selectable line below takes over.
    if (gRefreshPending && SameForm) {
      Highlight = FindHighlightOption(nullptr);
      if (Highlight != nullptr) {
        RememberedTop(Highlight);
      }
    } else if (Form->Highlighted != nullptr) {
      LIST_LINK *Line = FindHighlightOption(Form->Highlighted);
      if (Line != nullptr) {
        Highlight = Line;
        // The old top is reused only if the form asks for the very line that was highlighted last
        // time; for another line the page is built around it.
        if (SameForm && MatchesRemembered(Line, gHighligthMenuInfo.HLTQuestionId, gHighligthMenuInfo.HLTOpCode,
                                          gHighligthMenuInfo.HLTIndex)) {
          RememberedTop(Line);
        } else {
          Top = FindTopShowing(Line, Rows, &SkipValue);
        }
      }
    }
    if (Highlight == nullptr) {
      Top = GetFirstNode(&gMenuOption);
      Highlight = Top;
      SkipValue = 0;
      // The largest UINTN as the gap lets the search run through the whole form rather than one
      // page.
      if (MoveToSelectable(FALSE, &Highlight, (UINTN)-1, FALSE) < 0) {
        Highlight = Top;
      }
    }
    // The first selectable line can lie below the first page, and a
    // remembered top can be a page or more away from the remembered highlight
    // in a form that changed since: the page then follows the highlight, which
    // would otherwise be drawn at a row no repaint gave it, or not at all.
    if (!StartsOnPage(Top, SkipValue, Highlight, Rows)) {
      Top = FindTopShowing(Highlight, Rows, &SkipValue);
    }
  } else {
    // The list head stands in for both, so the later code must test HasLines or IsListEnd before
    // reading a line from them.
    Highlight = Top = &gMenuOption;
  }
  gRefreshPending = FALSE;
  SaveHighlightState(Highlight, Top, SkipValue);
  Out->EnableCursor(Out, FALSE);

  UINT32 ControlFlag = CF_INITIALIZE;
  UINT32 ScreenOperation = OP_NONE;
  // Repaint asks for the whole page and NewLine for new help text. They are set together and
  // cleared together in CF_UPDATE_HELP; a state that sets neither has only the old and new
  // highlight redrawn.
  BOOLEAN Repaint = TRUE;
  BOOLEAN NewLine = TRUE;
  // Tells CF_REFRESH_HIGHLIGHT that the repaint has already drawn the highlighted line, so that it
  // is not drawn twice.
  BOOLEAN HighlightDrawn = FALSE;
  BOOLEAN Repainted = FALSE;
  LIST_LINK *Previous = nullptr;
  BROWSER_HOT_KEY *HotKey = nullptr;
  HelpState Help;
  EFI_STATUS Result = EFI_SUCCESS;
  const UINTN StartColumn = Left + (Modal ? gModalIndent : 0);
  const UINTN BlankWidth = Modal ? Right - Left - 2 * gModalIndent : Right - Left;
  const UINTN ArrowColumn = Left + gPromptWidth + gOptionWidth + 1;

  // Each way out of the loop goes through here. It invalidates every line, so nothing may be read
  // from Highlight or Top afterwards, and it records the form so that the next call knows whether
  // the menu area needs clearing.
  const auto Finish = [&](BOOLEAN ResetAttribute) {
    if (ResetAttribute) {
      Out->SetAttribute(Out, SCREEN_ATTRIBUTE);
    }
    Help.Free();
    gLastForm.HiiHandle = Form->HiiHandle;
    StoreGuid(&gLastForm.FormSetGuid, &Form->FormSetGuid);
    gLastForm.FormId = Form->FormId;
    FreeMenuOptions();
  };
  const auto DrawLine = [&](LIST_LINK *Link, BOOLEAN Highlighted, BOOLEAN Shift) -> EFI_STATUS {
    MENU_OPTION_ENTRY *Line = LineAt(Link);
    // A line no repaint has placed on the screen has no row or column yet:
    // its prompt offset would wrap to an endless fill. The set-up keeps the
    // highlight on the page, so this is a last stop, not a path.
    if (Line->PromptColumn < StartColumn) {
      return EFI_SUCCESS;
    }
    // The offset comes to 3 columns, or 5 for a nested line, in modal and framed forms alike. Only
    // the top line has rows hidden above it.
    return DrawMenuOption(Line, Line->PromptColumn - StartColumn, StartColumn, Link == Top ? SkipValue : 0, LastRow,
                          Highlighted, Shift);
  };
  const auto Selected = [&]() -> MENU_OPTION_ENTRY * { return HasLines ? LineAt(Highlight) : nullptr; };
  const auto Editable = [&]() {
    return HasLines && !Selected()->GrayedOut && !Selected()->ReadOnly;
  };

  for (;;) {
    switch (ControlFlag) {
      case CF_INITIALIZE:
        // Another form of the same form set keeps the area, since the repaint overwrites it row by
        // row.
        if (gLastForm.HiiHandle != Form->HiiHandle || !CompareGuid(&gLastForm.FormSetGuid, &Form->FormSetGuid)) {
          ClearRows(Left, Right, gMenuArea.TopRow, gMenuArea.BottomRow - 1, MENU_ATTRIBUTE);
        }
        ControlFlag = CF_REPAINT;
        break;

      case CF_REPAINT: {
        // Set first, so that leaving early with nothing to repaint still moves on.
        ControlFlag = CF_REFRESH_HIGHLIGHT;
        Repainted = FALSE;
        if (!Repaint) {
          break;
        }
        Repainted = TRUE;
        Out->SetAttribute(Out, MENU_ATTRIBUTE);
        PrintStringWithWidth(StartColumn, gMenuArea.TopRow, u"", BlankWidth);
        if (HasLines && (Top != GetFirstNode(&gMenuOption) || SkipValue != 0)) {
          Out->SetAttribute(Out, ARROW_ATTRIBUTE);
          PrintGlyphAt(ArrowColumn, gMenuArea.TopRow, ARROW_UP);
          Out->SetAttribute(Out, MENU_ATTRIBUTE);
        }
        UINTN Row = FirstRow;
        LIST_LINK *Link = HasLines ? Top : &gMenuOption;
        BOOLEAN Failed = FALSE;
        for (; !IsListEnd(&gMenuOption, Link) && Row <= LastRow; Link = GetNodeAfter(&gMenuOption, Link)) {
          MENU_OPTION_ENTRY *Line = LineAt(Link);
          // DrawLine, RowsOf and the up and down moves all depend on these positions. A line that
          // is off the page keeps those of an earlier repaint.
          Line->Row = Row;
          Line->PromptColumn = Left + 3 + (Modal ? gModalIndent : 0) + (Line->Nested ? 2 : 0);
          Line->ValueColumn = Left + 3 + gPromptWidth + (Modal ? gModalIndent : 0);
          const BOOLEAN Highlighted = Link == Highlight && IsSelectableOption(Line);
          if (Highlighted) {
            HighlightDrawn = TRUE;
          }
          const UINTN Skip = Link == Top ? SkipValue : 0;
          Result = DrawLine(Link, Highlighted, TRUE);
          if (EFI_ERROR(Result)) {
            Failed = TRUE;
            break;
          }
          // Only visible rows count: 5 rows with 2 hidden advance by 3. A line with no rows leaves
          // the next one on the same screen row, which puts the parts of a date or time side by
          // side.
          Row += Line->RowCount > Skip ? Line->RowCount - Skip : 0;
        }
        if (Failed) {
          Finish(FALSE);
          // The flag was cleared before the loop, so if it is set here a refresh came up during
          // the drawing. That is reported as success, and the caller can show the form again.
          return gRefreshPending ? EFI_SUCCESS : Result;
        }
        // The second test catches a last line that was cut off. With LastRow 18, a 4-row line
        // starting on row 17 leaves Row at 21, past 19.
        const BOOLEAN MoreBelow = !IsListEnd(&gMenuOption, Link) || Row > LastRow + 1;
        Out->SetAttribute(Out, MENU_ATTRIBUTE);
        for (; Row <= LastRow; Row++) {
          PrintStringWithWidth(StartColumn, Row, u"", Modal ? BlankWidth : Right - Left - gHelpBlockWidth);
        }
        PrintStringWithWidth(StartColumn, gMenuArea.BottomRow - 1, u"", BlankWidth);
        if (MoreBelow) {
          Out->SetAttribute(Out, ARROW_ATTRIBUTE);
          PrintGlyphAt(ArrowColumn, gMenuArea.BottomRow - 1, ARROW_DOWN);
          Out->SetAttribute(Out, MENU_ATTRIBUTE);
        }
        break;
      }

      case CF_REFRESH_HIGHLIGHT:
        SaveHighlightState(Highlight, Top, SkipValue);
        if (HighlightDrawn) {
          DrawKeyHelp(Form, Selected()->Statement, FALSE);
        } else if (!HasLines) {
          DrawKeyHelp(Form, nullptr, FALSE);
        } else {
          // Without a repaint the line left behind still looks highlighted and must be drawn
          // plain. After a repaint it has been redrawn already or is off the page.
          if (!Repainted && Previous != nullptr && Previous != Highlight) {
            DrawLine(Previous, FALSE, FALSE);
          }
          DrawKeyHelp(Form, Selected()->Statement, FALSE);
          if (IsSelectableOption(Selected())) {
            DrawLine(Highlight, TRUE, FALSE);
          }
        }
        Previous = HasLines ? Highlight : nullptr;
        HighlightDrawn = FALSE;
        ControlFlag = CF_UPDATE_HELP;
        break;

      case CF_UPDATE_HELP:
        ControlFlag = CF_PREPARE_KEY;
        if (Modal) {
          Repaint = NewLine = FALSE;
          break;
        }
        if (HasLines) {
          // The help paging keys arrive with both flags clear. Rebuilding then would put the help
          // back on its first page.
          if (Repaint || NewLine) {
            BuildHelp(Help, Selected(), Rows);
          }
          DrawHelp(Help, Rows);
        }
        Repaint = NewLine = FALSE;
        break;

      case CF_PREPARE_KEY:
        ScreenOperation = OP_NONE;
        ControlFlag = CF_READ_KEY;
        break;

      case CF_READ_KEY: {
        EFI_INPUT_KEY Key;
        EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
        if (EFI_ERROR(Status)) {
          // Other read errors are simply tried again; only an empty key buffer leads to a wait.
          if (Status == EFI_NOT_READY) {
            EFI_EVENT Events[2] = {gST->ConIn->WaitForKey, Form->RefreshEvent};
            UINTN Index = 0;
            // A count of 1 keeps a missing refresh event out of the wait, so index 1 can only mean
            // that the form's event was signalled.
            Status = gBS->WaitForEvent(Form->RefreshEvent != nullptr ? 2 : 1, Events, &Index);
            if (!EFI_ERROR(Status) && Index == 1) {
              gRefreshPending = TRUE;
              gUserInput->Action = ACTION_NONE;
              ControlFlag = CF_EXIT;
            }
          }
          break;
        }
        switch (Key.UnicodeChar) {
          case u'D':
          case u'd':
            if (Help.MultiPage) {
              if (Help.Page + 1 < Help.Pages) {
                Help.Page++;
              }
              ControlFlag = CF_UPDATE_HELP;
            }
            break;
          case u'U':
          case u'u':
            if (Help.MultiPage) {
              if (Help.Page > 0) {
                Help.Page--;
              }
              ControlFlag = CF_UPDATE_HELP;
            }
            break;
          case u'^':
            ScreenOperation = OP_UP;
            ControlFlag = CF_SCREEN_OPERATION;
            break;
          case u'V':
          case u'v':
            ScreenOperation = OP_DOWN;
            ControlFlag = CF_SCREEN_OPERATION;
            break;
          case CHAR_CARRIAGE_RETURN:
            // On an empty form or a grayed or read-only line the state stays CF_READ_KEY, and the
            // key has no effect.
            if (Editable()) {
              gPendingAdjust = PENDING_NONE;
              ScreenOperation = OP_SELECT;
              ControlFlag = CF_SCREEN_OPERATION;
            }
            break;
          case u'+':
          case u'-': {
            ControlFlag = CF_SCREEN_OPERATION;
            if (!Editable()) {
              break;
            }
            MENU_OPTION_ENTRY *Line = Selected();
            const UINT8 OpCode = Line->Statement->OpCode->OpCode;
            // A numeric question whose step is 0 has no amount to change by, so the key does
            // nothing there.
            if (IsDateOrTime(Line) || (OpCode == EFI_IFR_NUMERIC_OP && GetNumericStep(Line->Statement->OpCode) != 0)) {
              gPendingAdjust = Key.UnicodeChar == u'+' ? PENDING_PLUS : PENDING_MINUS;
              PoolPointer<CHAR16> Text;
              Status = ProcessQuestion(Line, TRUE, Text.Out(), FALSE);
              gPendingAdjust = PENDING_NONE;
              // A changed value ends the call, so that the caller can act on it before the form is
              // shown again. After a failure the page is repainted and the loop goes on.
              if (!EFI_ERROR(Status)) {
                ControlFlag = CF_EXIT;
              } else {
                Repaint = NewLine = TRUE;
              }
            }
            break;
          }
          case u' ':
            if (HasLines) {
              ControlFlag = CF_SCREEN_OPERATION;
              if (Editable() && Selected()->Statement->OpCode->OpCode == EFI_IFR_CHECKBOX_OP) {
                ScreenOperation = OP_SELECT;
              }
            }
            break;
          case CHAR_NULL: {
            const UINT32 Operation = LookUp(kScanCodeTable, ARRAY_SIZE(kScanCodeTable), Key.ScanCode, OP_NONE);
            // A modal form takes the moving keys only: Escape and the form's hot keys are dropped
            // here.
            if (Modal) {
              if (Operation != OP_NONE && Operation != OP_ESCAPE) {
                ScreenOperation = Operation;
                ControlFlag = CF_SCREEN_OPERATION;
              }
              break;
            }
            // The fixed keys are tried first, so a hot key bound to one of their scan codes is
            // never reached.
            if (Operation != OP_NONE) {
              ScreenOperation = Operation;
              ControlFlag = CF_SCREEN_OPERATION;
              break;
            }
            for (LIST_LINK *Link = GetFirstNode(&Form->HotKeyList); !IsListEnd(&Form->HotKeyList, Link);
                 Link = GetNodeAfter(&Form->HotKeyList, Link)) {
              BROWSER_HOT_KEY *Each = CR(Link, BROWSER_HOT_KEY, Link, BROWSER_HOT_KEY_SIGNATURE);
              if (Each->KeyData != nullptr && Each->KeyData->ScanCode == Key.ScanCode) {
                HotKey = Each;
                ScreenOperation = OP_HOT_KEY;
                ControlFlag = CF_SCREEN_OPERATION;
                break;
              }
            }
            break;
          }
          default:
            ControlFlag = CF_SCREEN_OPERATION;
            break;
        }
        break;
      }

      case CF_SCREEN_OPERATION:
        // The other states read the selected line, so without lines only Escape and hot keys,
        // which need none, may pass.
        if (ScreenOperation == OP_ESCAPE || ScreenOperation == OP_HOT_KEY || HasLines) {
          ControlFlag = LookUp(kOperationTable, ARRAY_SIZE(kOperationTable), ScreenOperation, CF_NO_OPERATION);
        } else {
          ControlFlag = CF_READ_KEY;
        }
        break;

      case CF_SELECT: {
        MENU_OPTION_ENTRY *Line = Selected();
        const UINT8 OpCode = Line->Statement->OpCode->OpCode;
        // A text line has nothing to edit, so the loop just carries on.
        if (OpCode == EFI_IFR_TEXT_OP) {
          ControlFlag = CF_REPAINT;
          break;
        }
        // These need no input here. The caller finds the statement in gUserInput, where
        // SaveHighlightState put it.
        if (OpCode == EFI_IFR_ACTION_OP || OpCode == EFI_IFR_RESET_BUTTON_OP || OpCode == EFI_IFR_REF_OP) {
          ControlFlag = CF_EXIT;
          break;
        }
        DrawKeyHelp(Form, Line->Statement, TRUE);
        PoolPointer<CHAR16> Text;
        EFI_STATUS Status = ProcessQuestion(Line, TRUE, Text.Out(), FALSE);
        if (!EFI_ERROR(Status)) {
          ControlFlag = CF_EXIT;
        } else {
          DrawKeyHelp(Form, Line->Statement, FALSE);
          Repaint = NewLine = TRUE;
          ControlFlag = CF_REPAINT;
        }
        break;
      }

      case CF_ESCAPE:
        // The front page is not left with Escape; it is only painted again.
        if (gFrameStyle == FRAME_STYLE_FRONT_PAGE) {
          Repaint = NewLine = TRUE;
          ControlFlag = CF_REPAINT;
        } else {
          gUserInput->Action = ACTION_FORM_EXIT;
          ControlFlag = CF_EXIT;
        }
        break;

      case CF_LEFT:
      case CF_RIGHT: {
        MENU_OPTION_ENTRY *Line = Selected();
        // Moves within the three parts of one statement and stops at either end. Neither flag is
        // set, since the parts share their row and their help: redrawing the two parts is enough.
        if (IsDateOrTime(Line)) {
          if (ControlFlag == CF_LEFT && Line->Sequence != 0) {
            Highlight = GetNodeBefore(&gMenuOption, Highlight);
          } else if (ControlFlag == CF_RIGHT && Line->Sequence != 2) {
            Highlight = GetNodeAfter(&gMenuOption, Highlight);
          }
        }
        ControlFlag = CF_REPAINT;
        break;
      }

      case CF_UP:
      case CF_DOWN:
      case CF_PAGE_UP:
      case CF_PAGE_DOWN: {
        LIST_LINK *First = GetFirstNode(&gMenuOption);
        if (ControlFlag == CF_UP) {
          // From a later part, the line before would be another part of the same date or time, so
          // the walk has to start above the first.
          AlignDateTimePosition(TRUE, &Highlight);
          LIST_LINK *Old = Highlight;
          const UINTN OldRow = LineAt(Old)->Row;
          LIST_LINK *Position = GetNodeBefore(&gMenuOption, Old);
          const INTN Distance = MoveToSelectable(TRUE, &Position, OldRow > FirstRow ? OldRow - FirstRow : 0, FALSE);
          if (Distance < 0) {
            // Nothing above can be selected. The first press shows the unselectable lines at the
            // start of the form; once these are in view, the next wraps to the last page.
            if (Top != First || SkipValue != 0) {
              Top = First;
              SkipValue = 0;
            } else {
              LIST_LINK *Last = GetNodeBefore(&gMenuOption, &gMenuOption);
              Highlight = Last;
              if (MoveToSelectable(TRUE, &Highlight, Rows - 1, TRUE) < 0) {
                Highlight = Last;
              }
              Top = FindTopForRows(Last, Rows, &SkipValue);
            }
          } else {
            const UINTN NewRows = StatementRows(Position);
            // True if the new statement would start above the page, written as a sum because the
            // unsigned difference could wrap. With FirstRow 4, OldRow 6, Distance 1 and 2 new
            // rows, 6 < 7, so the page scrolls to put it on top.
            if (OldRow < FirstRow + (UINTN)Distance + NewRows) {
              Top = Position;
              SkipValue = 0;
            }
            // The walk ended on text that only scrolls into view. The highlight stays on the old
            // line as long as that still starts on the page below the text.
            if (!IsSelectableOption(LineAt(Position)) && IsSelectableOption(LineAt(Old)) &&
                (UINTN)Distance + 1 + NewRows <= Rows) {
              Highlight = Old;
            } else {
              Highlight = Position;
            }
          }
        } else if (ControlFlag == CF_DOWN) {
          // Starts from the last part, which carries the row, so that the end row below is right
          // and the walk leaves the whole statement.
          AlignDateTimePosition(FALSE, &Highlight);
          LIST_LINK *Old = Highlight;
          const UINTN OldSkip = Old == Top ? SkipValue : 0;
          const UINTN OldRows = StatementRows(Old);
          // The last screen row of the old statement, hidden rows left out: on row 4 with 5 rows,
          // 2 of them hidden, it ends on row 6.
          const UINTN OldEnd = LineAt(Old)->Row + (OldRows > OldSkip ? OldRows - OldSkip : 1) - 1;
          LIST_LINK *Position = GetNodeAfter(&gMenuOption, Old);
          INTN Distance = -1;
          if (!IsListEnd(&gMenuOption, Position)) {
            if (OldEnd < LastRow) {
              Distance = MoveToSelectable(FALSE, &Position, LastRow - OldEnd, FALSE);
            } else {
              // No room is left below, so the very next line is taken, selectable or not, and the
              // page scrolls to it. This is how long runs of text can be read.
              Distance = 0;
            }
          }
          // Nothing selectable is left below, so the move wraps to the start of the form.
          if (Distance < 0) {
            Top = First;
            SkipValue = 0;
            Highlight = First;
            if (MoveToSelectable(FALSE, &Highlight, Rows - 1, TRUE) < 0) {
              Highlight = First;
            }
          } else {
            Highlight = Position;
            const UINTN NewEnd = OldEnd + (UINTN)Distance + StatementRows(Position);
            if (NewEnd > LastRow) {
              UINTN Missing = NewEnd - LastRow;
              // Scrolls by as many rows as the new statement runs past the page. If 2 are missing
              // and the top lines have 1 and 3 rows, the first goes entirely and the second hides
              // 1. The walk stops at the new line, so that it cannot scroll itself away.
              while (Missing > 0 && Top != Position) {
                const UINTN Remaining = RowsOf(Top) > SkipValue ? RowsOf(Top) - SkipValue : 0;
                if (Missing < Remaining) {
                  SkipValue += Missing;
                  Missing = 0;
                } else {
                  Missing -= Remaining;
                  Top = GetNodeAfter(&gMenuOption, Top);
                  SkipValue = 0;
                }
              }
              if (Missing > 0) {
                SkipValue += Missing;  // the new line alone is taller than the page
              }
            }
          }
        } else if (ControlFlag == CF_PAGE_UP) {
          if (SkipValue >= Rows) {
            SkipValue -= Rows;
          } else {
            UINTN NewSkip = 0;
            // With no hidden rows, the page is built to end with the old top line, which therefore
            // stays in view as its last line.
            LIST_LINK *NewTop = FindTopForRows(Top, Rows - SkipValue, &NewSkip);
            if (NewTop == Top && NewSkip >= SkipValue) {
              NewSkip = 0;  // a tall top line goes back to its start
            }
            Top = NewTop;
            SkipValue = NewSkip;
          }
          Highlight = Top;
          if (MoveToSelectable(FALSE, &Highlight, Rows - 1, TRUE) < 0) {
            Highlight = Top;
          }
        } else {
          UINTN Shown = 0;
          LIST_LINK *Link = Top;
          for (;;) {
            // The rest of the form already fits on the page, so the top stays and only the
            // highlight moves, to the last selectable line.
            if (IsListEnd(&gMenuOption, Link)) {
              LIST_LINK *Last = GetNodeBefore(&gMenuOption, &gMenuOption);
              Highlight = Last;
              if (MoveToSelectable(TRUE, &Highlight, Rows - 1, TRUE) < 0) {
                Highlight = Last;
              }
              break;
            }
            const UINTN Skip = Link == Top ? SkipValue : 0;
            const UINTN Count = RowsOf(Link) > Skip ? RowsOf(Link) - Skip : 0;
            if (Shown + Count > Rows) {
              if (Link == Top) {
                SkipValue += Rows;
              } else {
                Top = Link;
                // The line that did not fit becomes the top, less the rows already seen: with 15
                // rows, 13 of them used, a 4-row line continues with 2 hidden.
                SkipValue = Rows - Shown;
              }
              Highlight = Top;
              if (MoveToSelectable(FALSE, &Highlight, Rows - 1, TRUE) < 0) {
                Highlight = Top;
              }
              break;
            }
            Shown += Count;
            Link = GetNodeAfter(&gMenuOption, Link);
          }
        }
        UpdateStatusLine(STATUS_INPUT_ERROR, FALSE);
        // Whatever the direction, a vertical move ends on the first part of a date or time. The
        // top needs the same, because paging counts rows and can stop on the one part that has
        // any.
        AlignDateTimePosition(TRUE, &Highlight);
        AlignDateTimePosition(TRUE, &Top);
        SaveHighlightState(Highlight, Top, SkipValue);
        Repaint = NewLine = TRUE;
        ControlFlag = CF_REPAINT;
        break;
      }

      case CF_NO_OPERATION:
        ControlFlag = CF_REPAINT;
        break;

      case CF_HOT_KEY: {
        const UINT32 Action = HotKey != nullptr ? HotKey->Action : 0;
        BOOLEAN Confirmed = TRUE;
        // An action with none of these bits is carried out without asking.
        if ((Action & (ACTION_DISCARD | ACTION_DEFAULT | ACTION_SUBMIT | ACTION_RESET | ACTION_EXIT)) != 0) {
          PoolPointer<CHAR16> Question(HotKeyQuestion(Action));
          for (;;) {
            EFI_INPUT_KEY Key;
            ShowDialog(&Key, u"", Question ? Question.Get() : u"?", RendererText(STR_CONFIRM_OR_IGNORE), nullptr);
            // Setting bit 0x20 folds the case of a letter: 'N' 0x4E and 'n' 0x6E both give 0x6E.
            // The letters come from the string resources. A key that is neither yes, no nor Escape
            // shows the dialog again.
            if (Key.ScanCode == SCAN_ESC ||
                (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == (RendererText(STR_KEY_N)[0] | 0x20))) {
              Confirmed = FALSE;
              break;
            }
            if (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == (RendererText(STR_KEY_Y)[0] | 0x20)) {
              break;
            }
          }
        }
        if (!Confirmed) {
          // The dialog was drawn over the page, so menu and help have to be drawn again.
          Repaint = NewLine = TRUE;
          ControlFlag = CF_REPAINT;
          break;
        }
        gUserInput->Action = Action;
        // DefaultId is written only for a load of defaults; with other actions gUserInput keeps
        // the value it had.
        if ((Action & ACTION_DEFAULT) != 0) {
          gUserInput->DefaultId = HotKey->DefaultId;
        }
        ControlFlag = CF_EXIT;
        break;
      }

      case CF_EXIT:
      // A flag without a case of its own leaves the form rather than spinning in the loop.
      default:
        Finish(TRUE);
        return EFI_SUCCESS;
    }
  }
}
