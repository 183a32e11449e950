// The look of the form renderer's pages: strings, printing with glyph
// widths, the frame, key help, hot-key help, the status line, dialogs, the
// input box and the banner scan.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOut.h>

#include "CustomizedDisplayLibStrings.h"

// Draws the surroundings of a form page straight to the text console: frame or banner, key help,
// status line and boxes. Formatted text goes through PrintAtWithWidth, which handles narrow and
// wide glyphs and pads with blanks, and positions are derived from the screen and menu areas held
// here, so these must be current before a draw. InitializeDisplayLibrary has to run first, since
// it loads the strings, the fill line and the print buffers. ScanBannerOpCode sets the frame style
// and collects the banner strings that DrawPageFrame later prints.
SCREEN_DESCRIPTOR gScreenArea;
SCREEN_DESCRIPTOR gMenuArea;
UINTN gFooterRows;
// ScanBannerOpCode switches this to the front page style but not back; InitializeDisplayLibrary
// sets it to framed.
UINTN gFrameStyle = FRAME_STYLE_FRAMED;
// A table of string ids by banner line and alignment, 0 for an empty place. It is allocated at the
// first banner opcode accepted and freed by ReleaseDisplayLibrary.
UINT16 (*gBannerData)[BANNER_COLUMNS];

namespace {

constexpr EFI_GUID kLibraryPackageListGuid = {
    0x99FDC8FD, 0x849B, 0x4EBA, {0xAD, 0x13, 0xFB, 0x96, 0x99, 0xC9, 0x0A, 0x4D}};
constexpr EFI_GUID kFrontPageFormSetGuid = FRONT_PAGE_FORMSET_GUID;

// The ids from first to last must be contiguous, as loading, freeing and the range check in
// LibraryText all walk or test this span.
constexpr EFI_STRING_ID kFirstString = DISPLAY_STR_ENTER_SELECT;
constexpr EFI_STRING_ID kLastString = DISPLAY_STR_SAVE_EXIT_DISCARD_KEYS;
// Counted in bytes: 32768 characters, the terminator included.
constexpr UINTN kPrintBufferBytes = 0x10000;
// Blanks in the fill line; wider fills are printed in pieces of this size.
constexpr UINTN kSpaceCount = 1000;

EFI_HII_HANDLE mCDLStringPackHandle;
CHAR16 *mLibraryStrings[kLastString + 1];
CHAR16 *mSpaceBuffer;
// The print buffers (the formatted text and the piece printed), made once
// at entry. A print made while another is under way (the dialog countdown's
// timer redraws in the middle of whatever it interrupted) makes its own.
CHAR16 *mPrintBuffers[2];
// Set while a print holds the shared pair. An interrupting print finishes before the interrupted
// one resumes, so one that slips in between the test and the set below has already given the pair
// back.
BOOLEAN mPrintBuffersInUse;

// The print buffers for one print: the shared ones when they are free,
// else two of its own, freed when it ends.
class PrintBuffers {
 public:
  PrintBuffers() {
    if (!mPrintBuffersInUse && mPrintBuffers[0] != nullptr && mPrintBuffers[1] != nullptr) {
      mPrintBuffersInUse = TRUE;
      Shared_ = TRUE;
      Formatted_ = mPrintBuffers[0];
      Segment_ = mPrintBuffers[1];
    } else {
      // Either allocation may fail, so a user has to test both pointers before printing.
      Own_[0].Reset((CHAR16 *)AllocateBootPool(kPrintBufferBytes));
      Own_[1].Reset((CHAR16 *)AllocateBootPool(kPrintBufferBytes));
      Formatted_ = Own_[0].Get();
      Segment_ = Own_[1].Get();
    }
  }
  ~PrintBuffers() {
    // Only the print that took the shared pair may release it; a nested one with its own buffers
    // must leave the flag set for the outer print.
    if (Shared_) {
      mPrintBuffersInUse = FALSE;
    }
  }
  // A copy would clear the in-use flag when it ends, while the first object was still printing.
  PrintBuffers(const PrintBuffers &) = delete;
  PrintBuffers &operator=(const PrintBuffers &) = delete;

  CHAR16 *Formatted() const { return Formatted_; }
  CHAR16 *Segment() const { return Segment_; }

 private:
  BOOLEAN Shared_ = FALSE;
  CHAR16 *Formatted_ = nullptr;
  CHAR16 *Segment_ = nullptr;
  PoolPointer<CHAR16> Own_[2];
};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

VOID SetAttribute(UINTN Attribute) { Out()->SetAttribute(Out(), Attribute); }

// Prints Count copies of Character at the cursor.
VOID PrintRun(CHAR16 Character, UINTN Count) {
  // Holds 64 characters and the terminator. A run of 150 goes out as 64, 64 and 22.
  CHAR16 Piece[65];
  while (Count > 0) {
    UINTN Now = Count < 64 ? Count : 64;
    for (UINTN Index = 0; Index < Now; Index++) {
      Piece[Index] = Character;
    }
    Piece[Now] = 0;
    Out()->OutputString(Out(), Piece);
    Count -= Now;
  }
}

// A box border row: Left, Count x '─', Right, from Column.
VOID PrintBorder(UINTN Column, UINTN Row, CHAR16 Left, UINTN Count, CHAR16 Right) {
  PrintGlyphAt(Column, Row, Left);
  PrintRun(BOXDRAW_HORIZONTAL, Count);
  // Column -1 leaves the cursor where the run ended, so the right corner follows it directly. The
  // whole row takes Count + 2 cells.
  PrintGlyphAt((UINTN)-1, Row, Right);
}

// Line and cell counts of a NULL-ended argument list of strings.
UINTN CountLines(VA_LIST Marker, UINTN *LongestLine) {
  // Walks Marker to its end, so the caller has to start the list again before reading the strings.
  UINTN Count = 0;
  *LongestLine = 0;
  for (const CHAR16 *Line = VA_ARG(Marker, const CHAR16 *); Line != nullptr; Line = VA_ARG(Marker, const CHAR16 *)) {
    // Counts characters, glyph marks included, not screen cells.
    UINTN Length = StrLen(Line);
    if (Length > *LongestLine) {
      *LongestLine = Length;
    }
    Count++;
  }
  return Count;
}

// The geometry of a box of text lines: its outer columns Start + 1 to End,
// its top border row, and the area its lines are centred in.
struct BoxGeometry {
  // One less than the left border's column. With Start 28 and End 50 the borders stand in columns
  // 29 and 50, leaving 20 cells, 30 to 49, for text.
  UINTN Start;
  UINTN End;
  UINTN TopBorder;
  // Text is centred in this area rather than in the box, so the box has to be centred in the same
  // area for the two to line up.
  UINTN CentreLeft;
  UINTN CentreWidth;
};

// Draws the borders and the lines of a box in the dialog attribute. An empty
// line is a blank row; a line that begins with a blank is an input field
// (blanked in the screen attribute, the rest of it centred); other lines are
// centred, cut to the box's inside.
VOID DrawBox(const BoxGeometry &Box, const CHAR16 *const *Lines, UINTN Count) {
  // The cells between the side borders: End 50 and Start 28 give 20.
  const UINTN Inside = Box.End - Box.Start - 2;
  SetAttribute(POPUP_ATTRIBUTE);
  PrintBorder(Box.Start + 1, Box.TopBorder, BOXDRAW_DOWN_RIGHT, Box.End - Box.Start - 2, BOXDRAW_DOWN_LEFT);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Row = Box.TopBorder + 1 + Index;
    const CHAR16 *Line = Lines[Index];
    if (Line[0] == 0) {
      ClearRows(Box.Start + 1, Box.End + 1, Row, Row, POPUP_ATTRIBUTE);
    } else {
      if (Line[0] == u' ') {
        // Clears the inside alone, and leaves the screen attribute active so that the field's text
        // is printed in it as well.
        ClearRows(Box.Start + 2, Box.End, Row, Row, SCREEN_ATTRIBUTE);
        // The leading blank is just the mark of a field. A line of one blank becomes empty here
        // and leaves the field blank.
        Line++;
      } else {
        ClearRows(Box.Start + 1, Box.End + 1, Row, Row, POPUP_ATTRIBUTE);
      }
      UINTN Length = StrLen(Line);
      if (Length > Inside) {
        Length = Inside;
      }
      if (Length > 0) {
        // In an area of 80 columns from 0, a line of 10 characters starts at 1 + 69 / 2 = 35.
        const UINTN Column = Box.CentreLeft + 1 + (Box.CentreWidth - Length - 1) / 2;
        // Lines belong to the caller and may be too long, so a shortened copy is printed. Without
        // memory the row stays blank.
        PoolPointer<CHAR16> Cut((CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16)));
        if (Cut) {
          StrCopyNS(Cut.Get(), Length + 1, Line, Length);
          PrintStringAt(Column, Row, Cut.Get());
        }
      }
      // An input field left the screen attribute active; the side borders need the dialog's.
      SetAttribute(POPUP_ATTRIBUTE);
    }
    // Drawn after the row is cleared, because clearing a text row covers the border columns too.
    PrintGlyphAt(Box.Start + 1, Row, BOXDRAW_VERTICAL);
    PrintGlyphAt(Box.End, Row, BOXDRAW_VERTICAL);
  }
  PrintBorder(Box.Start + 1, Box.TopBorder + 1 + Count, BOXDRAW_UP_RIGHT, Box.End - Box.Start - 2, BOXDRAW_UP_LEFT);
}

// Prints Text at a column cut to Width characters and padded to Width cells.
VOID PrintCut(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width) {
  if (Width == 0) {
    return;
  }
  PoolPointer<CHAR16> Cut((CHAR16 *)AllocateClearedPool((Width + 1) * sizeof(CHAR16)));
  if (!Cut) {
    return;
  }
  // The cut counts characters while the padding counts cells, so text with wide glyphs can take
  // more than Width cells.
  StrCopyNS(Cut.Get(), Width + 1, Text, Width);
  PrintStringWithWidth(Column, Row, Cut.Get(), Width);
}

// The key-help cells: three columns on the first help row, three on the
// second.
enum class HelpCell { S1Y1, S2Y1, S3Y1, S1Y2, S2Y2, S3Y2 };

struct KeyHelpLayout {
  UINTN Column[3];
  UINTN Width[3];
  UINTN Row[2];
};

// Splits the footer into thirds inside the frame. For columns 0 to 80 a third is 26, so the cells
// start at 2, 26 and 52 and are 24, 26 and 27 wide, the last stopping before the border in column
// 79. Row 0 is the footer's lowest inner row and row 1 its highest; hot keys are listed upward
// from just above row 0.
KeyHelpLayout KeyHelpGeometry() {
  const UINTN L = gScreenArea.LeftColumn;
  const UINTN R = gScreenArea.RightColumn;
  const UINTN B = gScreenArea.BottomRow;
  const UINTN W = (R - L) / 3;
  KeyHelpLayout Layout;
  Layout.Column[0] = L + 2;
  Layout.Column[1] = L + W;
  Layout.Column[2] = L + 2 * W;
  Layout.Width[0] = Layout.Column[1] - Layout.Column[0];
  Layout.Width[1] = W;
  Layout.Width[2] = R - 1 - Layout.Column[2];
  Layout.Row[0] = B - 3;
  Layout.Row[1] = B - gFooterRows;
  return Layout;
}

VOID PrintHelpCell(const KeyHelpLayout &Layout, HelpCell Cell, const CHAR16 *Text) {
  // The enumerators run column by column, then row by row, so S2Y2 is 4: column 1, row 1.
  // Reordering them would move the help texts.
  const UINTN Index = (UINTN)Cell;
  // A null text still prints padding over the full width, which erases what the cell held.
  PrintStringWithWidth(Layout.Column[Index % 3], Layout.Row[Index / 3], Text != nullptr ? Text : u"",
                       Layout.Width[Index % 3]);
}

// "↑↓=Move Highlight", or with the two side arrows too.
VOID PrintMoveHelp(const KeyHelpLayout &Layout, BOOLEAN WithSides) {
  if (WithSides) {
    PrintAtWithWidth(Layout.Width[0], Layout.Column[0], Layout.Row[0], u"%c%c%c%c%s", ARROW_UP, ARROW_DOWN,
                     ARROW_RIGHT, ARROW_LEFT, LibraryText(DISPLAY_STR_MOVE_HIGHLIGHT));
  } else {
    PrintAtWithWidth(Layout.Width[0], Layout.Column[0], Layout.Row[0], u"%c%c%s", ARROW_UP, ARROW_DOWN,
                     LibraryText(DISPLAY_STR_MOVE_HIGHLIGHT));
  }
}

}  // namespace

//
// Start and end.
//
EFI_STATUS InitializeDisplayLibrary(EFI_HANDLE ImageHandle) {
  // The package list comes first because the strings below are fetched from its handle.
  mCDLStringPackHandle = PublishHiiPackages(&kLibraryPackageListGuid, ImageHandle, CustomizedDisplayLibStrings, nullptr);
  ASSERT(mCDLStringPackHandle != nullptr);
  for (EFI_STRING_ID Id = kFirstString; Id <= kLastString; Id++) {
    mLibraryStrings[Id] = GetLibraryString(Id, mCDLStringPackHandle);
  }
  mSpaceBuffer = (CHAR16 *)AllocateBootPool((kSpaceCount + 1) * sizeof(CHAR16));
  ASSERT(mSpaceBuffer != nullptr);
  // The fill line is required, whereas a missing print buffer is tolerated: PrintBuffers then
  // allocates a pair for each print.
  if (mSpaceBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < kSpaceCount; Index++) {
    mSpaceBuffer[Index] = u' ';
  }
  mSpaceBuffer[kSpaceCount] = 0;
  for (CHAR16 *&Buffer : mPrintBuffers) {
    Buffer = (CHAR16 *)AllocateBootPool(kPrintBufferBytes);
    ASSERT(Buffer != nullptr);
  }
  gFrameStyle = FRAME_STYLE_FRAMED;
  return EFI_SUCCESS;
}

// Pointers are cleared as they are freed, so a second call finds nothing to free. Afterwards
// LibraryText gives "!" and PrintBlanks prints nothing.
VOID ReleaseDisplayLibrary(VOID) {
  if (mCDLStringPackHandle != nullptr) {
    RemoveHiiPackageList(mCDLStringPackHandle);
    mCDLStringPackHandle = nullptr;
  }
  for (EFI_STRING_ID Id = kFirstString; Id <= kLastString; Id++) {
    if (mLibraryStrings[Id] != nullptr) {
      ReleasePool(mLibraryStrings[Id]);
      mLibraryStrings[Id] = nullptr;
    }
  }
  if (mSpaceBuffer != nullptr) {
    ReleasePool(mSpaceBuffer);
    mSpaceBuffer = nullptr;
  }
  for (CHAR16 *&Buffer : mPrintBuffers) {
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
      Buffer = nullptr;
    }
  }
  if (gBannerData != nullptr) {
    ReleasePool(gBannerData);
    gBannerData = nullptr;
  }
}

// The text returned stays the library's property and must not be freed, unlike the result of
// GetLibraryString.
const CHAR16 *LibraryText(EFI_STRING_ID Id) {
  if (Id < kFirstString || Id > kLastString || mLibraryStrings[Id] == nullptr) {
    return u"!";
  }
  return mLibraryStrings[Id];
}

//
// Strings.
//
CHAR16 *GetLibraryString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle) {
  CHAR16 *Text = FetchHiiString(Handle, Id, nullptr);
  if (Text == nullptr) {
    // A pool copy rather than the literal, so the caller can free the result whether or not the
    // string was found.
    Text = (CHAR16 *)AllocatePoolCopy(sizeof(u"!"), u"!");
    ASSERT(Text != nullptr);
  }
  return Text;
}

// Gives a size in bytes with the terminator, one CHAR16 for each cell: "AB" gives 6, and three
// glyphs after a wide mark give 14. The marks take no cells. Half the result is the cell count
// plus 1, which DrawPageFrame uses for centring.
UINTN GetStringWidth(const CHAR16 *Text) {
  ASSERT(Text != nullptr);
  if (Text == nullptr) {
    // The same answer as for an empty string.
    return 2;
  }
  UINTN Cells = 0;
  UINTN GlyphWidth = 1;
  for (; *Text != 0; Text++) {
    if (*Text == NARROW_MARK) {
      GlyphWidth = 1;
    } else if (*Text == WIDE_MARK) {
      GlyphWidth = 2;
    } else {
      Cells += GlyphWidth;
    }
  }
  return (Cells + 1) * 2;
}

// Returns 0 for a question without a step, and also for another opcode or one too short to hold
// the field; DrawKeyHelp then leaves out the adjust help.
UINT64 GetNumericStep(const EFI_IFR_OP_HEADER *OpCode) {
  if (OpCode->OpCode != EFI_IFR_NUMERIC_OP || OpCode->Length <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
    return 0;
  }
  const EFI_IFR_NUMERIC *Numeric = (const EFI_IFR_NUMERIC *)OpCode;
  // The step follows the minimum and the maximum, in the question's size.
  const UINTN Size = (UINTN)1 << (Numeric->Flags & EFI_IFR_NUMERIC_SIZE);
  // The size bits 0 to 3 mean 1, 2, 4 or 8 bytes. With 2-byte values the step lies 4 bytes into
  // the data.
  const UINTN Offset = OFFSET_OF(EFI_IFR_NUMERIC, data) + 2 * Size;
  if (OpCode->Length < Offset + Size) {
    return 0;
  }
  // Cleared first, since a narrow step fills just the low bytes.
  UINT64 Step = 0;
  CopyBytes(&Step, (const UINT8 *)OpCode + Offset, Size);
  return Step;
}

//
// Printing.
//
VOID PrintBlanks(UINTN Count) {
  // The fill line holds kSpaceCount blanks: a fill takes the tail of it,
  // wider fills take it again, so no fill reads before the line's start.
  while (Count > 0 && mSpaceBuffer != nullptr) {
    // A fill of 80 starts at index 920; one of 1200 prints 1000 blanks from index 0, then 200 from
    // index 800.
    const UINTN Now = Count < kSpaceCount ? Count : kSpaceCount;
    Out()->OutputString(Out(), &mSpaceBuffer[kSpaceCount - Now]);
    Count -= Now;
  }
}

// Formats the text, then prints it in pieces split at the glyph marks. Width is a minimum in cells
// and does not cut longer text. The result counts characters printed, without marks or padding.
EFIAPI UINTN PrintAtWithWidth(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...) {
  // Not cleared: the formatter ends its text, and each piece is ended
  // before it is printed (clearing both took most of a print's time).
  PrintBuffers Buffers;
  ASSERT(Buffers.Formatted() != nullptr && Buffers.Segment() != nullptr);
  if (Buffers.Formatted() == nullptr || Buffers.Segment() == nullptr) {
    return 0;
  }
  // Column -1 continues at the cursor, and Row is then ignored.
  if (Column != (UINTN)-1) {
    Out()->SetCursorPosition(Out(), Column, Row);
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  StrFormatV(Buffers.Formatted(), kPrintBufferBytes, Format, Marker);
  VA_END(Marker);

  // Text begins narrow, so a wide attribute left by an earlier print is dropped while the colours
  // stay.
  UINTN Attribute = (UINTN)Out()->Mode->Attribute & ~(UINTN)EFI_WIDE_ATTRIBUTE;
  SetAttribute(Attribute);
  const CHAR16 *Text = Buffers.Formatted();
  CHAR16 *Piece = Buffers.Segment();
  UINTN Used = 0;
  UINTN Printed = 0;
  UINTN Cells = 0;
  UINTN GlyphWidth = 1;
  for (UINTN Index = 0;; Index++) {
    const CHAR16 Character = Text[Index];
    if (Character == NARROW_MARK || Character == WIDE_MARK || Character == 0) {
      // The attribute applies to a whole output call, so the characters gathered so far must go
      // out before a mark changes it. The piece buffer is as large as the formatted text and so
      // can hold it undivided.
      if (Used > 0) {
        Piece[Used] = 0;
        Out()->OutputString(Out(), Piece);
        Used = 0;
      }
      if (Character == 0) {
        break;
      }
      GlyphWidth = Character == WIDE_MARK ? 2 : 1;
      Attribute = Character == WIDE_MARK ? (Attribute | EFI_WIDE_ATTRIBUTE) : (Attribute & ~(UINTN)EFI_WIDE_ATTRIBUTE);
      SetAttribute(Attribute);
      continue;
    }
    Piece[Used++] = Character;
    Printed++;
    Cells += GlyphWidth;
  }
  // Padding is counted in narrow cells, so the wide attribute comes off first. Three wide glyphs
  // in a width of 10 take 6 cells and get 4 blanks.
  if (Width > Cells) {
    SetAttribute(Attribute & ~(UINTN)EFI_WIDE_ATTRIBUTE);
    PrintBlanks(Width - Cells);
  }
  return Printed;
}

UINTN PrintStringWithWidth(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width) {
  // Passed as an argument, not as the format, so percent signs in the text print as they are.
  return PrintAtWithWidth(Width, Column, Row, u"%s", Text);
}

UINTN PrintStringAt(UINTN Column, UINTN Row, const CHAR16 *Text) { return PrintStringWithWidth(Column, Row, Text, 0); }

UINTN PrintGlyphAt(UINTN Column, UINTN Row, CHAR16 Character) {
  return PrintAtWithWidth(0, Column, Row, u"%c", (UINTN)Character);
}

// RightColumn is exclusive and BottomRow inclusive. The attribute stays active and the cursor ends
// at the top left, even when the area has no width; DrawBox depends on the attribute.
VOID ClearRows(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute) {
  SetAttribute(Attribute);
  if (RightColumn > LeftColumn) {
    for (UINTN Row = TopRow; Row <= BottomRow; Row++) {
      Out()->SetCursorPosition(Out(), LeftColumn, Row);
      PrintBlanks(RightColumn - LeftColumn);
    }
  }
  Out()->SetCursorPosition(Out(), LeftColumn, TopRow);
}

//
// The page around the menu.
//
VOID DrawPageFrame(const FORM_DISPLAY_DATA *Form) {
  const UINTN L = gScreenArea.LeftColumn;
  // Exclusive: the frame's right border stands in column R - 1.
  const UINTN R = gScreenArea.RightColumn;
  const UINTN T = gScreenArea.TopRow;
  const UINTN B = gScreenArea.BottomRow;
  const UINTN F = gFooterRows;
  if (gFrameStyle == FRAME_STYLE_FRONT_PAGE) {
    ClearRows(L, R, T, T + BANNER_ROWS - 1, SUBTITLE_ATTRIBUTE);
    if (gBannerData != nullptr) {
      // The alignment picks one of three starting columns, just inside the left edge and at one
      // and two thirds of the width.
      const UINTN Columns[BANNER_COLUMNS] = {L + 1, L + (R - L) / 3, L + 2 * (R - L) / 3};
      for (UINTN Line = 0; Line < BANNER_ROWS; Line++) {
        for (UINTN Alignment = 0; Alignment < BANNER_COLUMNS; Alignment++) {
          if (gBannerData[Line][Alignment] != 0) {
            // Banner ids belong to the form's own package list, not to the library's.
            PoolPointer<CHAR16> Text(GetLibraryString(gBannerData[Line][Alignment], Form->HiiHandle));
            PrintStringAt(Columns[Alignment], T + Line, Text.Get());
          }
        }
      }
    }
    // The front page has no footer border, but the same rows are blanked so that no earlier frame
    // shows through.
    ClearRows(L, R, B - 1 - F, B - 2, SCREEN_ATTRIBUTE);
  } else {
    SetAttribute(FRAME_ATTRIBUTE);
    PrintBorder(L, T, BOXDRAW_DOWN_RIGHT, R - L - 2, BOXDRAW_DOWN_LEFT);
    PrintGlyphAt(L, T + 1, BOXDRAW_VERTICAL);
    PrintGlyphAt(R - 1, T + 1, BOXDRAW_VERTICAL);
    PoolPointer<CHAR16> Title(GetLibraryString(Form->FormTitle, Form->HiiHandle));
    ASSERT(Title);
    if (Title) {
      const UINTN Half = GetStringWidth(Title.Get()) / 2;
      // The half size is the title's cells plus 1. A title of 10 cells on columns 0 to 80 starts
      // at (80 - 11) / 2 = 34. The test keeps the unsigned subtraction from wrapping for a very
      // long title.
      UINTN Column = L + R > Half ? (L + R - Half) / 2 : L + 1;
      if (Column < L + 1) {
        Column = L + 1;
      }
      Out()->SetCursorPosition(Out(), L + 1, T + 1);
      // Blanks the row from the border to the title; PrintCut pads the rest, so an earlier title
      // is overwritten on both sides.
      PrintBlanks(Column - 1 - L);
      // Leaves at least one cell before the right border. A title at column 34 may fill 45 cells,
      // up to column 78.
      if (R > Column + 1) {
        PrintCut(Column, T + 1, Title.Get(), R - Column - 1);
      }
    }
    PrintBorder(L, T + 2, BOXDRAW_UP_RIGHT, R - L - 2, BOXDRAW_UP_LEFT);
    PrintBorder(L, B - 1 - F, BOXDRAW_DOWN_RIGHT, R - L - 2, BOXDRAW_DOWN_LEFT);
    for (UINTN Row = B - F; Row <= B - 3; Row++) {
      PrintGlyphAt(L, Row, BOXDRAW_VERTICAL);
      PrintGlyphAt(R - 1, Row, BOXDRAW_VERTICAL);
    }
    PrintBorder(L, B - 2, BOXDRAW_UP_RIGHT, R - L - 2, BOXDRAW_UP_LEFT);
  }
  // The status row lies below the frame, so the changed mark has to be painted or erased
  // separately.
  UpdateStatusLine(STATUS_CHANGED_SETTING, Form->Changed);
}

VOID DrawKeyHelp(const FORM_DISPLAY_DATA *Form, const DISPLAY_STATEMENT *Statement, BOOLEAN Selected) {
  if ((Form->Attributes & FORM_ATTRIBUTE_MODAL) != 0) {
    return;
  }
  // 0 stands for no statement under the cursor.
  const UINT8 OpCode = Statement != nullptr ? Statement->OpCode->OpCode : 0;
  switch (OpCode) {
    case 0:
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_CHECKBOX_OP:
      break;
    default:
      // For other opcodes the help on the screen is left as it was.
      return;
  }
  SetAttribute(SCREEN_ATTRIBUTE);
  const KeyHelpLayout Layout = KeyHelpGeometry();
  // The first help cell starts two columns in, so the cell beside the border is blanked here.
  PrintStringWithWidth(gScreenArea.LeftColumn + 1, Layout.Row[0], u"", 1);
  PrintStringWithWidth(gScreenArea.LeftColumn + 1, Layout.Row[1], u"", 1);
  // Esc is offered as an exit in the framed style alone; on the front page the cell is blank.
  const CHAR16 *Esc = gFrameStyle == FRAME_STYLE_FRAMED ? LibraryText(DISPLAY_STR_ESC_EXIT) : u"";
  // Number-like questions: the digits that may be typed.
  BOOLEAN Hex = FALSE;
  if (OpCode == EFI_IFR_NUMERIC_OP || OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP) {
    // The length test keeps the flags read within the opcode. Date and time questions are read
    // through the numeric layout as well.
    Hex = Statement->OpCode->Length > OFFSET_OF(EFI_IFR_NUMERIC, Flags) &&
          (((const EFI_IFR_NUMERIC *)Statement->OpCode)->Flags & EFI_IFR_DISPLAY_UINT_HEX) != 0;
  }
  if (OpCode == 0) {
    PrintHelpCell(Layout, HelpCell::S1Y1, nullptr);
    PrintHelpCell(Layout, HelpCell::S2Y1, nullptr);
    PrintHelpCell(Layout, HelpCell::S3Y1, Esc);
    PrintHelpCell(Layout, HelpCell::S1Y2, nullptr);
    ShowHotKeyHelp(Form, TRUE);
    return;
  }
  // A checkbox toggles without opening an editor, so it keeps the navigation help even when
  // selected.
  if (!Selected || OpCode == EFI_IFR_CHECKBOX_OP) {
    PrintMoveHelp(Layout, OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP);
    const CHAR16 *Second = nullptr;
    const CHAR16 *Adjust = nullptr;
    switch (OpCode) {
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP:
        break;
      case EFI_IFR_CHECKBOX_OP:
        Second = LibraryText(DISPLAY_STR_TOGGLE_CHECKBOX);
        break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        Second = LibraryText(DISPLAY_STR_ENTER_SELECT);
        Adjust = LibraryText(DISPLAY_STR_ADJUST_VALUE);
        break;
      case EFI_IFR_NUMERIC_OP: {
        Second = LibraryText(DISPLAY_STR_ENTER_SELECT);
        // Without a step the value cannot be moved by the adjust keys, so they are not mentioned.
        if (GetNumericStep(Statement->OpCode) != 0) {
          Adjust = LibraryText(DISPLAY_STR_ADJUST_VALUE);
        }
        break;
      }
      default:
        Second = LibraryText(DISPLAY_STR_ENTER_SELECT);
        break;
    }
    PrintHelpCell(Layout, HelpCell::S2Y1, Second);
    PrintHelpCell(Layout, HelpCell::S3Y1, Esc);
    PrintHelpCell(Layout, HelpCell::S1Y2, Adjust);
    ShowHotKeyHelp(Form, TRUE);
    return;
  }
  // Selected: the keys of the editor, in place of the hot keys.
  ShowHotKeyHelp(Form, FALSE);
  // Following a reference opens no editor, so its selected state just blanks the cells.
  if (OpCode == EFI_IFR_REF_OP) {
    PrintHelpCell(Layout, HelpCell::S1Y1, nullptr);
    PrintHelpCell(Layout, HelpCell::S2Y1, nullptr);
    PrintHelpCell(Layout, HelpCell::S3Y1, nullptr);
    PrintHelpCell(Layout, HelpCell::S1Y2, nullptr);
    return;
  }
  // These two are edited by moving through a list, so the arrow help stays.
  if (OpCode == EFI_IFR_ONE_OF_OP || OpCode == EFI_IFR_ORDERED_LIST_OP) {
    PrintMoveHelp(Layout, FALSE);
  } else {
    PrintHelpCell(Layout, HelpCell::S1Y1, nullptr);
  }
  PrintHelpCell(Layout, HelpCell::S2Y1, LibraryText(DISPLAY_STR_ENTER_COMPLETE));
  PrintHelpCell(Layout, HelpCell::S3Y1, LibraryText(DISPLAY_STR_ESC_EXIT_ENTRY));
  if (OpCode == EFI_IFR_ORDERED_LIST_OP) {
    PrintHelpCell(Layout, HelpCell::S1Y2, LibraryText(DISPLAY_STR_MOVE_SELECTION_UP));
    PrintHelpCell(Layout, HelpCell::S3Y2, LibraryText(DISPLAY_STR_MOVE_SELECTION_DOWN));
  } else {
    PrintHelpCell(Layout, HelpCell::S1Y2, nullptr);
  }
  if (OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP || OpCode == EFI_IFR_NUMERIC_OP) {
    PrintHelpCell(Layout, HelpCell::S2Y2, LibraryText(Hex ? DISPLAY_STR_HEX_INPUTS : DISPLAY_STR_DECIMAL_INPUTS));
  }
}

// Fills the cells from right to left, then upward. With three columns, keys 0 to 2 take row B - 4
// and key 3 starts row B - 5 on the right. With Show false the same cells are blanked to make room
// for the editor's keys.
VOID ShowHotKeyHelp(const FORM_DISPLAY_DATA *Form, BOOLEAN Show) {
  const UINTN L = gScreenArea.LeftColumn;
  const UINTN W = (gScreenArea.RightColumn - L) / 3;
  const UINTN B = gScreenArea.BottomRow;
  const UINTN Columns[3] = {L + 2 * W, L + W, L + 2};
  const UINTN Widths[3] = {W - 1, W, W - 2};
  UINTN Count = 0;
  for (const LIST_LINK *Link = GetFirstNode(&Form->HotKeyList); !IsListEnd(&Form->HotKeyList, Link);
       Link = GetNodeAfter(&Form->HotKeyList, Link), Count++) {
    const BROWSER_HOT_KEY *HotKey = CR(Link, BROWSER_HOT_KEY, Link, BROWSER_HOT_KEY_SIGNATURE);
    const UINTN Row = B - 4 - Count / 3;
    const UINTN Slot = Count % 3;
    // A key without help text still uses up its slot, so the others keep their places between
    // showing and hiding.
    if (Show && HotKey->HelpString != nullptr) {
      PrintCut(Columns[Slot], Row, HotKey->HelpString, Widths[Slot]);
    } else {
      PrintStringWithWidth(Columns[Slot], Row, u"", Widths[Slot]);
    }
  }
  if (Show) {
    // The free cells of the last hot-key row.
    if (Count % 3 == 0) {
      // A full last row, or no keys at all, leaves the next row up free. When that is the second
      // help row, this erases what the editor's help left in its middle and right cells; the left
      // one belongs to S1Y2 and is not touched.
      const UINTN Row = B - 4 - Count / 3;
      PrintStringWithWidth(Columns[0], Row, u"", Widths[0]);
      PrintStringWithWidth(Columns[1], Row, u"", Widths[1]);
    } else if (Count % 3 == 1) {
      // One key in the last row takes the right cell, so the middle one is free. With two keys
      // both are taken and nothing needs clearing.
      PrintStringWithWidth(Columns[1], B - 4 - (Count - 1) / 3, u"", Widths[1]);
    }
  }
}

VOID UpdateStatusLine(UINTN Kind, BOOLEAN On) {
  const UINTN L = gScreenArea.LeftColumn;
  const UINTN W = (gScreenArea.RightColumn - L) / 3;
  const UINTN Row = gScreenArea.BottomRow - 1;
  // Kept and put back at the end, so the status can change in the middle of other drawing without
  // altering its colours.
  const INT32 Saved = Out()->Mode->Attribute;
  const BOOLEAN Changed = Kind == STATUS_CHANGED_SETTING;
  const CHAR16 *Text = LibraryText(Changed ? DISPLAY_STR_CONFIGURATION_CHANGED : DISPLAY_STR_INPUT_ERROR);
  // The changed mark has the right third and the input error the middle one, so both can be shown
  // at once.
  const UINTN Column = Changed ? L + 2 * W : L + W;
  if (On) {
    SetAttribute(Changed ? CHANGED_ATTRIBUTE : INPUT_ERROR_ATTRIBUTE);
    PrintStringAt(Column, Row, Text);
  } else {
    SetAttribute(ERASED_ATTRIBUTE);
    // Erases as many cells as the message has characters.
    PrintStringWithWidth(Column, Row, u"", StrLen(Text));
  }
  SetAttribute((UINTN)Saved);
}

// Takes one opcode at a time. The form set opcode, or a class opcode, has to come before the
// banners, because banners are ignored until the front page style is set.
VOID ScanBannerOpCode(const EFI_IFR_OP_HEADER *OpCode) {
  const UINT8 *Bytes = (const UINT8 *)OpCode;
  const UINTN Length = OpCode->Length;
  if (OpCode->OpCode == EFI_IFR_FORM_SET_OP) {
    // The form set's GUID follows the 2-byte header, so 18 bytes are needed to compare it.
    if (Length >= 18 && CompareGuid((const GUID *)(Bytes + 2), &kFrontPageFormSetGuid)) {
      gFrameStyle = FRAME_STYLE_FRONT_PAGE;
      return;
    }
    if (Length >= sizeof(EFI_IFR_FORM_SET)) {
      // The low two bits of the flags byte count the class GUIDs, which start at byte 23. Two
      // classes end at byte 54 and need a length of 55; a GUID running past the opcode is not
      // read.
      const UINTN Classes = Bytes[22] & 3;
      for (UINTN Index = 0; Index < Classes && 23 + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
        if (CompareGuid((const GUID *)(Bytes + 23 + Index * sizeof(EFI_GUID)), &kFrontPageFormSetGuid)) {
          gFrameStyle = FRAME_STYLE_FRONT_PAGE;
          return;
        }
      }
    }
    return;
  }
  if (OpCode->OpCode != EFI_IFR_GUID_OP || Length < 19 || !CompareGuid((const GUID *)(Bytes + 2), &gIfrExtensionGuid)) {
    return;
  }
  const UINT8 Extension = Bytes[18];
  if (Extension == IFR_EXTENSION_OP_CLASS && Length >= 21) {
    // Put together from bytes, low byte first, as the field sits at an odd offset: 0x34, 0x12
    // would give 0x1234.
    if ((UINT16)(Bytes[19] | (Bytes[20] << 8)) == IFR_FRONT_PAGE_CLASS) {
      gFrameStyle = FRAME_STYLE_FRONT_PAGE;
    }
  } else if (Extension == IFR_EXTENSION_OP_BANNER && Length >= 24 && gFrameStyle == FRAME_STYLE_FRONT_PAGE) {
    // Allocated cleared on first use, so places without a banner hold 0 and are skipped when the
    // page is drawn.
    if (gBannerData == nullptr) {
      gBannerData = (UINT16(*)[BANNER_COLUMNS])AllocateClearedPool(BANNER_ROWS * BANNER_COLUMNS * sizeof(UINT16));
      ASSERT(gBannerData != nullptr);
      if (gBannerData == nullptr) {
        return;
      }
    }
    const UINT16 Title = (UINT16)(Bytes[19] | (Bytes[20] << 8));
    const UINT16 Line = (UINT16)(Bytes[21] | (Bytes[22] << 8));
    const UINT8 Alignment = Bytes[23];
    // Places outside the table are ignored; a later banner for the same place replaces the earlier
    // one.
    if (Line < BANNER_ROWS && Alignment < BANNER_COLUMNS) {
      gBannerData[Line][Alignment] = Title;
    }
  }
}

//
// Dialogs.
//
EFIAPI VOID ShowDialog(EFI_INPUT_KEY *Key, ...) {
  // A dialog may come before the screen area is set. The size of the current console mode is then
  // used, and it stays in gScreenArea for later draws.
  if (gScreenArea.RightColumn == 0 || gScreenArea.BottomRow == 0) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Out()->QueryMode(Out(), (UINTN)Out()->Mode->Mode, &Columns, &Rows);
    gScreenArea = {0, Columns, 0, Rows};
  }
  VA_LIST Marker;
  VA_START(Marker, Key);
  UINTN Longest = 0;
  const UINTN Count = CountLines(Marker, &Longest);
  VA_END(Marker);
  // The extra entry keeps the allocation above zero bytes when there are no lines.
  PoolPointer<const CHAR16 *> Lines((const CHAR16 **)AllocateClearedPool((Count + 1) * sizeof(CHAR16 *)));
  if (!Lines) {
    return;
  }
  VA_START(Marker, Key);
  for (UINTN Index = 0; Index < Count; Index++) {
    Lines.Get()[Index] = VA_ARG(Marker, const CHAR16 *);
  }
  VA_END(Marker);

  const UINTN L = gScreenArea.LeftColumn;
  const UINTN D = gScreenArea.RightColumn - L;
  const UINTN T = gScreenArea.TopRow;
  const UINTN B = gScreenArea.BottomRow;
  // One more than the longest line, because the inside of the box comes out as Width - 1. Capped
  // so that the borders fit the screen, in which case DrawBox cuts the lines.
  UINTN Width = Longest + 1;
  if (Width > D - 2) {
    Width = D - 2;
  }
  const INT32 SavedAttribute = Out()->Mode->Attribute;
  const BOOLEAN SavedCursor = Out()->Mode->CursorVisible;
  Out()->EnableCursor(Out(), FALSE);
  BoxGeometry Box;
  // A longest line of 20 on 80 columns gives Width 21, Start 28 and End 50, so it exactly fills
  // columns 30 to 49.
  Box.Start = L + (D - 2 - Width) / 2;
  Box.End = Box.Start + Width + 1;
  // Signed, because many lines on a small screen make it negative; the box then starts at the top
  // row. Three lines on 25 rows give 20 / 2 - 1 = 9, with text in rows 10 to 12 and the bottom
  // border in 13.
  const INTN Top = (INTN)T + ((INTN)B - 2 - (INTN)T - (INTN)Count) / 2 - 1;
  Box.TopBorder = Top < (INTN)T ? T : (UINTN)Top;
  Box.CentreLeft = L;
  Box.CentreWidth = D;
  DrawBox(Box, Lines.Get(), Count);
  // With a null Key the box is drawn and the call returns at once. In both cases the box stays on
  // the screen, so the caller has to redraw what it covered.
  if (Key != nullptr) {
    EFI_STATUS Status = WaitKeyPress(Key);
    ASSERT_EFI_ERROR(Status);
  }
  SetAttribute((UINTN)SavedAttribute);
  Out()->EnableCursor(Out(), SavedCursor);
}

// Draws a box of up to four lines in the menu area and returns without waiting for a key. The
// caller gives the width, which is not measured from the lines, and the dialog attribute stays
// active afterwards.
VOID ShowInputPopUp(UINTN Width, UINTN Lines, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR16 *Line3,
                    const CHAR16 *Line4) {
  const CHAR16 *All[4] = {Line1, Line2, Line3, Line4};
  const UINTN Count = Lines < 4 ? Lines : 4;
  const UINTN L = gMenuArea.LeftColumn;
  const UINTN D = gMenuArea.RightColumn - L;
  if (Width > D - 2) {
    Width = D - 2;
  }
  BoxGeometry Box;
  Box.Start = L + (D - 2 - Width) / 2;
  Box.End = Box.Start + Width + 1;
  // The arithmetic is unsigned, so the menu area must reach at least 6 rows below its top. Rows 3
  // to 21 put the first line at 3 + 12 / 2 = 9 and the border at 8.
  const UINTN First = gMenuArea.TopRow + (gMenuArea.BottomRow - 6 - gMenuArea.TopRow) / 2;
  Box.TopBorder = First - 1;
  Box.CentreLeft = L;
  Box.CentreWidth = D;
  DrawBox(Box, All, Count);
}

EFI_STATUS WaitKeyPress(EFI_INPUT_KEY *Key) {
  for (;;) {
    // Read before waiting, so a key already queued is returned at once.
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      // Sleeps until the console signals a key, then reads again, since the event alone does not
      // deliver the key.
      gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    }
  }
}
