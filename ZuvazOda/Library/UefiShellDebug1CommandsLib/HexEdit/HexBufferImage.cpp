// The hex editor's buffer: the bytes in lines of 16, the cursor on a byte's
// nibble, the visible window and the block selection, the editing keys and
// the drawing of the byte rows.
#include "HexEditor.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Holds the edited bytes as a linked list of 16-byte lines and keeps cursor, window and screen in
// step with it. HandleHexKey changes a byte in place, has DeleteHexBytes rebuild the list, or just
// moves the cursor through MoveHexPosition, and raises a refresh flag when bytes changed.
// RefreshHexBuffer compares the window with gHexBackup and draws what the flags ask for, so
// BackupHexState has to run before the state changes. Lines before the last are full and the last
// is never full; sizes and positions are computed from that rule. InitHexBuffer comes first and
// ReleaseHexBuffer last.
HEX_BUFFER_IMAGE gHexBuffer;
HEX_BUFFER_IMAGE gHexBackup;
// gHexNeedRefresh asks for the window and gHexOnlyLineNeedRefresh for the cursor's line alone;
// RefreshHexBuffer clears both after drawing. gHexEditorFirst forces a full drawing and is not
// cleared here. gHexPointerPass limits drawing to the hex cells.
BOOLEAN gHexNeedRefresh, gHexOnlyLineNeedRefresh, gHexMouseNeedRefresh, gHexEditorFirst, gHexPointerPass;
// The earlier bounds of the selection, 1-based with 0 for none. A pointer pass redraws their rows
// too, so that bytes which left the block lose their highlight.
UINTN gHexBackupSelectStart, gHexBackupSelectEnd;

namespace {

HEX_BUFFER_IMAGE &Hb() { return gHexBuffer; }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }
UINTN Rows() { return gHexEditor.Rows; }

// The list is circular, so the last line is the one whose forward link leads back to the head.
BOOLEAN IsLastHexLine(HEX_LINE_RECORD *Line) { return Line->Link.ForwardLink == Hb().ListHead; }

// The Number-th line (1-based), walking from the first; NULL past the end.
HEX_LINE_RECORD *HexLineNumber(UINTN Number) {
  // Counting starts at 1, so a Number of 0 matches no line and gives NULL as well.
  UINTN Index = 1;
  for (LIST_LINK *Link = GetFirstNode(Hb().ListHead); Link != Hb().ListHead; Link = Link->ForwardLink, Index++) {
    if (Index == Number) {
      return HexLineOfLink(Link);
    }
  }
  return nullptr;
}

// The cursor to the 0-based byte Position after the lines were rebuilt.
VOID PlaceCursorAt(UINTN Position) {
  // The rebuild freed the line CurrentLine pointed to, so MoveHexPosition has to count from the
  // first line. Position 16 becomes row 2, byte 1, which exists even at the end of the data
  // because an empty line follows a full one.
  Hb().CurrentLine = nullptr;
  MoveHexPosition(Position / kHexLineBytes + 1, Position % kHexLineBytes + 1, TRUE);
}

// All the bytes in a new pool buffer (one byte more, so that an empty
// buffer still has one); NULL when memory runs out.
UINT8 *CollectBytes(UINTN Extra) {
  UINTN Total = HexBufferSize();
  // Extra is the room into which InsertHexBytes shifts the tail; only the first Total bytes are
  // filled here.
  UINT8 *Bytes = static_cast<UINT8 *>(AllocateClearedPool(Total + Extra + 1));
  if (Bytes != nullptr) {
    ListToBytes(Bytes, Total);
  }
  return Bytes;
}

// Whether the byte at the 1-based Position is selected.
BOOLEAN ByteSelected(UINTN Position) {
  return gHexEditor.SelectStart != 0 && gHexEditor.SelectEnd != 0 && Position >= gHexEditor.SelectStart &&
         Position <= gHexEditor.SelectEnd;
}

UINTN NormalAttribute() { return gHexEditor.ColorAttributes & 0x7F; }
UINTN SelectedAttribute() {
  UINTN A = gHexEditor.ColorAttributes;
  // Swaps foreground and background: 0x17 becomes 0x71. The mask drops the top bit, so a bright
  // foreground loses its brightness when it turns into the background: 0x1F gives 0xF1 and then
  // 0x71.
  return (((A & 0x0F) << 4) | ((A >> 4) & 0x0F)) & 0x7F;
}

// Draws one line of bytes on ScreenRow.
VOID PrintHexLine(HEX_LINE_RECORD *Line, UINTN ScreenRow, UINTN LineNumber) {
  INT32 Row = (INT32)(ScreenRow - 1);
  UINTN Saved = (UINTN)Out()->Mode->Attribute;
  Out()->SetAttribute(Out(), NormalAttribute());
  // A pointer pass changes highlighting only, so the offset here and the text column below stay as
  // they were last drawn.
  if (!gHexPointerPass) {
    ShellPrintFormatAt(0, Row, u"%8X ", (LineNumber - 1) * kHexLineBytes);
  }
  UINTN First = (LineNumber - 1) * kHexLineBytes + 1;
  for (UINTN Index = 0; Index < kHexLineBytes; Index++) {
    INT32 Column = (INT32)(HexByteColumn(Index + 1) - 1);
    // A second blank after byte 8 splits the row into two groups of eight; ColumnToByte allows for
    // the same extra column.
    UINTN Gap = Index == 7 ? 2 : 1;
    // Bytes past the end of a short line are overwritten with blanks, because a longer line may
    // have stood on this row before.
    if (Line == nullptr || Index >= Line->Size) {
      Out()->SetAttribute(Out(), NormalAttribute());
      ShellPrintFormatAt(Column, Row, Gap == 2 ? u"    " : u"   ");
      continue;
    }
    BOOLEAN Selected = ByteSelected(First + Index);
    Out()->SetAttribute(Out(), Selected ? SelectedAttribute() : NormalAttribute());
    ShellPrintFormatAt(Column, Row, u"%02X", Line->Buffer[Index]);
    // The blank after the last selected byte is not part of the block.
    if (Selected && First + Index == gHexEditor.SelectEnd) {
      Out()->SetAttribute(Out(), NormalAttribute());
    }
    ShellPrintFormatAt(-1, -1, Gap == 2 ? u"  " : u" ");
  }
  Out()->SetAttribute(Out(), NormalAttribute());
  if (!gHexPointerPass) {
    // Room for the worst case: one leading blank, 16 characters that are all percent signs and so
    // take two places each, and the terminator, 34 in all.
    CHAR16 Text[2 * kHexLineBytes + 2];
    UINTN To = 0;
    Text[To++] = u' ';
    for (UINTN Index = 0; Index < kHexLineBytes; Index++) {
      CHAR16 Char = Line == nullptr || Index >= Line->Size ? u' ' : Line->Buffer[Index] < 0x20 ? u'.'
                                                                                                : Line->Buffer[Index];
      // The caret makes the percent sign print as itself instead of starting a print attribute.
      if (Char == u'%') {
        Text[To++] = u'^';
      }
      Text[To++] = Char;
    }
    Text[To] = 0;
    // Column 58, counted from 0, follows 9 columns of offset, 16 bytes of 3 columns and the extra
    // blank in the middle.
    ShellPrintFormatAt(58, Row, u"%s", Text);
  }
  Out()->SetAttribute(Out(), Saved);
}

// Draws the pointer's cell at a screen cell (1-based) in Attribute.
VOID PrintHexCell(UINTN Column, UINTN Row, UINTN Attribute) {
  Out()->SetAttribute(Out(), Attribute);
  // The blank is drawn first, so a pointer between two bytes or past the data still shows as a
  // coloured cell.
  ShellPrintFormatAt((INT32)(Column - 1), (INT32)(Row - 1), u" ");
  BOOLEAN High = FALSE;
  UINTN Byte = ColumnToByte(Column, &High);
  if (Byte == 0) {
    return;
  }
  // Screen row 2 shows line LowVisibleRow, hence the 2 taken off.
  HEX_LINE_RECORD *Line = HexLineNumber(Row + Hb().LowVisibleRow - 2);
  if (Line == nullptr || Byte > Line->Size) {
    return;
  }
  UINT8 Value = Line->Buffer[Byte - 1];
  ShellPrintFormatAt((INT32)(Column - 1), (INT32)(Row - 1), u"%x", High ? Value >> 4 : Value & 0x0F);
}

// The lines a selection touches, or none (First 0).
VOID SelectionLines(UINTN Start, UINTN End, UINTN *First, UINTN *Last) {
  if (Start == 0 || End == 0) {
    *First = *Last = 0;
    return;
  }
  *First = (Start - 1) / kHexLineBytes + 1;
  *Last = (End - 1) / kHexLineBytes + 1;
}

}  // namespace

// Starts an empty list with the cursor on the first byte: row 2 lies below the title bar and
// column 10 after the nine columns of the offset. An earlier list is not freed here, so
// ReleaseHexBuffer must come before a second call. No line exists until BytesToList or
// CreateHexLine adds one.
EFI_STATUS InitHexBuffer() {
  gHexBuffer = {};
  gHexBackup = {};
  gHexBuffer.DisplayPosition = {2, 10};
  gHexBuffer.MousePosition = {2, 10};
  gHexBuffer.BufferPosition = {1, 1};
  gHexBuffer.LowVisibleRow = 1;
  gHexBuffer.HighBits = TRUE;
  gHexBuffer.FileImage = &gHexFile;
  gHexBuffer.DiskImage = &gHexDisk;
  gHexBuffer.MemImage = &gHexMem;
  gHexBuffer.ListHead = static_cast<LIST_LINK *>(AllocateClearedPool(sizeof(LIST_LINK)));
  if (gHexBuffer.ListHead == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(gHexBuffer.ListHead);
  return EFI_SUCCESS;
}

// Frees the lines before the list head they hang on; it can be called again, or after a failed
// InitHexBuffer, since a NULL head is skipped.
EFI_STATUS ReleaseHexBuffer() {
  if (gHexBuffer.ListHead != nullptr) {
    FreeHexLines();
    ReleasePool(gHexBuffer.ListHead);
  }
  gHexBuffer = {};
  gHexBackup = {};
  return EFI_SUCCESS;
}

// Appends an empty line at the end and counts it. The line before it should be full, because
// HexBufferSize takes 16 bytes for each line but the last. The cursor is left alone.
HEX_LINE_RECORD *CreateHexLine() {
  auto *Line = static_cast<HEX_LINE_RECORD *>(AllocateClearedPool(sizeof(HEX_LINE_RECORD)));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = kHexLineSignature;
  InsertListTail(Hb().ListHead, &Line->Link);
  Hb().NumLines++;
  if (Hb().Lines == nullptr) {
    Hb().Lines = HexLineOfLink(GetFirstNode(Hb().ListHead));
  }
  return Line;
}

// Appends to whatever the list holds, so callers that replace the contents run FreeHexLines first.
// 20 bytes make lines of 16 and 4.
EFI_STATUS BytesToList(CONST UINT8 *Bytes, UINTN Count) {
  UINTN Done = 0;
  HEX_LINE_RECORD *Line = nullptr;
  while (Done < Count) {
    Line = CreateHexLine();
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Piece = Count - Done < kHexLineBytes ? Count - Done : kHexLineBytes;
    CopyBytes(Line->Buffer, Bytes + Done, Piece);
    Line->Size = Piece;
    Done += Piece;
  }
  // Gives the cursor a place after the last byte: 16 bytes get a second, empty line, and no bytes
  // at all get a single empty one.
  if ((Line == nullptr || Line->Size == kHexLineBytes) && CreateHexLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ListToBytes(UINT8 *Bytes, UINTN Room) {
  // A buffer longer than Room gives its first Room bytes.
  UINTN Done = 0;
  for (LIST_LINK *Link = GetFirstNode(Hb().ListHead); Link != Hb().ListHead && Done < Room;
       Link = Link->ForwardLink) {
    HEX_LINE_RECORD *Line = HexLineOfLink(Link);
    UINTN Piece = Line->Size < Room - Done ? Line->Size : Room - Done;
    CopyBytes(Bytes + Done, Line->Buffer, Piece);
    Done += Piece;
  }
  return EFI_SUCCESS;
}

UINTN HexBufferSize() {
  if (Hb().NumLines == 0) {
    return 0;
  }
  // Only the last line can be short: three lines ending in one of 5 bytes hold 2 * 16 + 5 = 37.
  HEX_LINE_RECORD *Last = HexLineOfLink(Hb().ListHead->BackLink);
  return (Hb().NumLines - 1) * kHexLineBytes + Last->Size;
}

// Empties the list but keeps its head for reuse. CurrentLine becomes NULL, so MoveHexPosition must
// run before a key is handled again.
VOID FreeHexLines() {
  while (!IsListEmpty(Hb().ListHead)) {
    HEX_LINE_RECORD *Line = HexLineOfLink(GetFirstNode(Hb().ListHead));
    RemoveListEntry(&Line->Link);
    ReleasePool(Line);
  }
  Hb().Lines = nullptr;
  Hb().CurrentLine = nullptr;
  Hb().NumLines = 0;
}

// Walks Offset lines from the cursor's line, backwards when negative, and gives NULL when it meets
// the list head; an offset of 0 gives the current line itself.
HEX_LINE_RECORD *HexLineAtOffset(INTN Offset) {
  HEX_LINE_RECORD *Line = Hb().CurrentLine;
  if (Line == nullptr) {
    return nullptr;
  }
  LIST_LINK *Link = &Line->Link;
  for (INTN Step = 0; Step < (Offset < 0 ? -Offset : Offset); Step++) {
    Link = Offset < 0 ? Link->BackLink : Link->ForwardLink;
    if (Link == Hb().ListHead) {
      return nullptr;
    }
  }
  return HexLineOfLink(Link);
}

VOID MoveHexPosition(UINTN NewRow, UINTN NewByte, BOOLEAN HighNibble) {
  HEX_BUFFER_IMAGE &B = Hb();
  UINTN RowEnd = B.LowVisibleRow + (Rows() - 2) - 1;
  if (NewRow < B.LowVisibleRow) {
    if (NewRow + 1 < B.DisplayPosition.Row) {
      B.DisplayPosition.Row = NewRow + 1;
    }
  } else if (NewRow <= RowEnd) {
    B.DisplayPosition.Row = NewRow - B.LowVisibleRow + 2;
  }
  B.LowVisibleRow = NewRow - B.DisplayPosition.Row + 2;
  B.DisplayPosition.Column = HexByteColumn(NewByte) + (HighNibble ? 0 : 1);
  // The step is relative to the old row, so the line must be found before BufferPosition is
  // overwritten below.
  HEX_LINE_RECORD *Line = B.CurrentLine != nullptr ? HexLineAtOffset((INTN)NewRow - (INTN)B.BufferPosition.Row)
                                                   : HexLineNumber(NewRow);
  B.CurrentLine = Line != nullptr ? Line : HexLineNumber(NewRow);
  B.BufferPosition = {NewRow, NewByte};
  B.HighBits = HighNibble;
}

// Removes Count bytes from the 0-based Position and, when Out is given, hands them over there
// first. It flattens the list, closes the gap and builds new lines, so pointers to lines held by a
// caller are dead afterwards.
EFI_STATUS DeleteHexBytes(UINTN Position, UINTN Count, UINT8 *Out) {
  UINTN Total = HexBufferSize();
  // Count is tested first so that the subtraction cannot wrap below zero.
  if (Count > Total || Position > Total - Count) {
    return EFI_LOAD_ERROR;
  }
  if (Total == 0) {
    return EFI_SUCCESS;
  }
  UINTN Cursor = HexCursorPosition() - 1;
  // The copy is made before a line is freed, so a shortage here leaves the buffer as it was.
  PoolBuffer<UINT8> Bytes(CollectBytes(0));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Out != nullptr) {
    CopyBytes(Out, Bytes.Get() + Position, Count);
  }
  CopyBytes(Bytes.Get() + Position, Bytes.Get() + Position + Count, Total - Position - Count);
  FreeHexLines();
  EFI_STATUS Status = BytesToList(Bytes.Get(), Total - Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The cursor stays with its byte: after removing bytes 4 and 5, position 3 stays, 9 becomes 7,
  // and 5, which is gone, becomes 4.
  PlaceCursorAt(Cursor < Position ? Cursor : Cursor >= Position + Count ? Cursor - Count : Position);
  return EFI_SUCCESS;
}

// Inserts before the 0-based Position; a Position equal to the size appends. Like DeleteHexBytes
// it rebuilds the list and leaves the refresh flags and Modified to the caller.
EFI_STATUS InsertHexBytes(UINTN Position, CONST UINT8 *Insert, UINTN Count) {
  UINTN Total = HexBufferSize();
  // The 1 taken off covers the additional byte CollectBytes allocates, so its size cannot
  // overflow.
  if (Position > Total || Count > MAX_UINTN - Total - 1) {
    return EFI_LOAD_ERROR;
  }
  UINTN Cursor = HexCursorPosition() - 1;
  PoolBuffer<UINT8> Bytes(CollectBytes(Count));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Bytes.Get() + Position + Count, Bytes.Get() + Position, Total - Position);
  CopyBytes(Bytes.Get() + Position, Insert, Count);
  FreeHexLines();
  EFI_STATUS Status = BytesToList(Bytes.Get(), Total + Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A cursor at the insertion point moves along with its byte: two bytes inserted at 4 take it
  // from 4 to 6.
  PlaceCursorAt(Cursor >= Position ? Cursor + Count : Cursor);
  return EFI_SUCCESS;
}

// Expects CurrentLine to be set. Moves raise no refresh flag, since RefreshHexBuffer notices a
// moved window by itself and places the cursor in any case.
EFI_STATUS HandleHexKey(CONST EFI_INPUT_KEY *Key) {
  HEX_BUFFER_IMAGE &B = Hb();
  HEX_LINE_RECORD *Line = B.CurrentLine;
  UINTN Row = B.BufferPosition.Row;
  UINTN Byte = B.BufferPosition.Column;
  switch (Key->ScanCode) {
    case SCAN_NULL: {
      CHAR16 Char = Key->UnicodeChar;
      if (Char == 0x00 || Char == 0x09 || Char == 0x0A || Char == 0x0D) {
        return EFI_SUCCESS;
      }
      if (Char == 0x08) {
        if (Row == 1 && Byte == 1) {
          return EFI_SUCCESS;
        }
        // Decided before the deletion, which frees Line. At byte 1 the deleted byte belongs to the
        // line above, so redrawing one row would not do.
        BOOLEAN OnlyRow = IsLastHexLine(Line) && Byte != 1;
        // HexCursorPosition counts from 1, so subtracting 2 gives the 0-based byte before the
        // cursor.
        EFI_STATUS Status = DeleteHexBytes(HexCursorPosition() - 2, 1, nullptr);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        (OnlyRow ? gHexOnlyLineNeedRefresh : gHexNeedRefresh) = TRUE;
        B.Modified = TRUE;
        return EFI_SUCCESS;
      }
      UINTN Digit;
      if (Char >= u'0' && Char <= u'9') {
        Digit = Char - u'0';
      } else if (Char >= u'a' && Char <= u'f') {
        Digit = Char - u'a' + 10;
      } else if (Char >= u'A' && Char <= u'F') {
        Digit = Char - u'A' + 10;
      } else if (Char >= 0x20 && Char <= 0x7E) {
        return EFI_SUCCESS;
      } else {
        SetStatusText(u"Unknown Command");
        return EFI_SUCCESS;
      }
      B.Modified = TRUE;
      // True only at the place after the last byte. The digit becomes a new byte of its own, and
      // the cursor waits on its low nibble: 4 stores 0x04, and a following 1 makes it 0x41.
      if (Byte > Line->Size) {
        Line->Buffer[Line->Size++] = (UINT8)Digit;
        // The last line is never full: a line after it takes the cursor
        // once the byte is complete.
        if (Line->Size == kHexLineBytes && CreateHexLine() == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
        MoveHexPosition(Row, Line->Size, FALSE);
        gHexOnlyLineNeedRefresh = TRUE;
        return EFI_SUCCESS;
      }
      // The digit is shifted in from the right and the old high nibble falls out: over 0xAB,
      // typing 4 gives 0xB4 and then 1 gives 0x41.
      Line->Buffer[Byte - 1] = (UINT8)(Line->Buffer[Byte - 1] * 16 + Digit);
      if (B.HighBits) {
        MoveHexPosition(Row, Byte, FALSE);
        gHexOnlyLineNeedRefresh = TRUE;
      } else if (Byte < kHexLineBytes) {
        MoveHexPosition(Row, Byte + 1, TRUE);
        gHexOnlyLineNeedRefresh = TRUE;
      } else {
        if (IsLastHexLine(Line) && CreateHexLine() == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
        MoveHexPosition(Row + 1, 1, TRUE);
        // The cursor is now on the next line, so a redraw of just its line would miss the byte
        // that changed.
        gHexNeedRefresh = TRUE;
      }
      return EFI_SUCCESS;
    }
    case SCAN_UP:
      if (Row > 1) {
        MoveHexPosition(Row - 1, Byte, B.HighBits);
      }
      return EFI_SUCCESS;
    case SCAN_DOWN:
      if (!IsLastHexLine(Line)) {
        HEX_LINE_RECORD *Next = HexLineOfLink(Line->Link.ForwardLink);
        // Only the last line can be shorter; the cursor then goes to the place after its last
        // byte, which is byte 1 on an empty line.
        if (Byte > Next->Size) {
          MoveHexPosition(Row + 1, Next->Size + 1, TRUE);
        } else {
          MoveHexPosition(Row + 1, Byte, B.HighBits);
        }
      }
      return EFI_SUCCESS;
    case SCAN_RIGHT:
      if (Byte > Line->Size) {
        return EFI_SUCCESS;
      }
      if (Byte == kHexLineBytes) {
        if (!IsLastHexLine(Line)) {
          MoveHexPosition(Row + 1, 1, TRUE);
        }
      } else {
        MoveHexPosition(Row, Byte + 1, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_LEFT:
      if (Byte == 1) {
        if (Row > 1) {
          HEX_LINE_RECORD *Previous = HexLineOfLink(Line->Link.BackLink);
          MoveHexPosition(Row - 1, Previous->Size, TRUE);
        }
      } else {
        MoveHexPosition(Row, Byte - 1, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_HOME:
      MoveHexPosition(Row, 1, TRUE);
      return EFI_SUCCESS;
    case SCAN_END:
      // A full line has no free place after its data, so End stops on the low nibble of byte 16.
      if (Line->Size == kHexLineBytes) {
        MoveHexPosition(Row, kHexLineBytes, FALSE);
      } else {
        MoveHexPosition(Row, Line->Size + 1, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_INSERT:
      SetStatusText(u"Unknown Command");
      return EFI_SUCCESS;
    case SCAN_DELETE: {
      if (Byte > Line->Size) {
        return EFI_SUCCESS;
      }
      // Taken before the deletion frees Line. In an earlier line the following bytes all move up
      // by one, so the window is redrawn.
      BOOLEAN OnlyRow = IsLastHexLine(Line);
      EFI_STATUS Status = DeleteHexBytes(HexCursorPosition() - 1, 1, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      (OnlyRow ? gHexOnlyLineNeedRefresh : gHexNeedRefresh) = TRUE;
      B.Modified = TRUE;
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_UP: {
      UINTN Gap = Row <= Rows() - 2 ? Row - 1 : Rows() - 2;
      MoveHexPosition(Row - Gap, Byte, B.HighBits);
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_DOWN: {
      UINTN Gap = B.NumLines >= Row + Rows() - 2 ? Rows() - 2 : B.NumLines - Row;
      HEX_LINE_RECORD *Target = HexLineAtOffset((INTN)Gap);
      if (Target != nullptr && Byte > Target->Size) {
        MoveHexPosition(Row + Gap, Target->Size + 1, TRUE);
      } else {
        MoveHexPosition(Row + Gap, Byte, B.HighBits);
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_SUCCESS;
  }
}

// Gives the 1-based byte under a screen column, or 0 for offset, blanks and text. Column 10 is the
// high nibble of byte 1, 11 its low one, 12 a blank; column 35 gives 25, less the middle blank 24,
// so byte 9. HighNibble means something only when the result is not 0.
UINTN ColumnToByte(UINTN ScreenColumn, BOOLEAN *HighNibble) {
  *HighNibble = FALSE;
  if (ScreenColumn < 10) {
    return 0;
  }
  UINTN X = ScreenColumn - 10;
  if (X == 24) {
    return 0;
  }
  if (X > 24) {
    X--;
  }
  if (X % 3 == 2) {
    return 0;
  }
  *HighNibble = X % 3 == 0;
  UINTN Byte = X / 3 + 1;
  return Byte <= kHexLineBytes ? Byte : 0;
}

BOOLEAN IsInSelection(UINTN ScreenRow, UINTN ScreenColumn) {
  UINTN Start = gHexEditor.SelectStart;
  UINTN End = gHexEditor.SelectEnd;
  if (Start == 0 || End == 0 || ScreenRow < 2) {
    return FALSE;
  }
  UINTN Line = ScreenRow - 2 + Hb().LowVisibleRow;
  UINTN StartLine = (Start - 1) / kHexLineBytes + 1;
  UINTN EndLine = (End - 1) / kHexLineBytes + 1;
  if (Line < StartLine || Line > EndLine) {
    return FALSE;
  }
  UINTN From = Line == StartLine ? HexByteColumn((Start - 1) % kHexLineBytes + 1) : 10;
  UINTN To = Line == EndLine ? HexByteColumn((End - 1) % kHexLineBytes + 1) + 1 : HexByteColumn(16) + 1;
  return ScreenColumn >= From && ScreenColumn <= To;
}

EFI_STATUS RefreshHexBuffer() {
  HEX_BUFFER_IMAGE &B = Hb();
  BOOLEAN WindowMoved = B.LowVisibleRow != gHexBackup.LowVisibleRow;
  // With no text to redraw, the pointer cell and the cursor may still have moved, so these two are
  // updated before returning.
  if (!gHexEditorFirst && !gHexNeedRefresh && !gHexOnlyLineNeedRefresh && !WindowMoved) {
    DrawHexMouseCell();
    RestoreHexCursor();
    return EFI_SUCCESS;
  }
  Out()->EnableCursor(Out(), FALSE);
  UINTN LastTextRow = Rows() - 1;
  if (gHexOnlyLineNeedRefresh && !gHexNeedRefresh && !gHexEditorFirst && !WindowMoved) {
    PrintHexLine(B.CurrentLine, B.DisplayPosition.Row, B.BufferPosition.Row);
  } else if (B.NumLines != 0) {
    UINTN FirstRow = 2, LastRow = LastTextRow;
    if (gHexPointerPass && gHexEditor.SelectStart != 0 && gHexEditor.SelectEnd != 0) {
      // Only the rows that the old or the new selection touches.
      UINTN OldFirst, OldLast, NewFirst, NewLast;
      SelectionLines(gHexBackupSelectStart, gHexBackupSelectEnd, &OldFirst, &OldLast);
      SelectionLines(gHexEditor.SelectStart, gHexEditor.SelectEnd, &NewFirst, &NewLast);
      UINTN First = OldFirst != 0 && OldFirst < NewFirst ? OldFirst : NewFirst;
      UINTN Last = OldLast > NewLast ? OldLast : NewLast;
      FirstRow = First > B.LowVisibleRow ? First - B.LowVisibleRow + 2 : 2;
      LastRow = Last >= B.LowVisibleRow ? Last - B.LowVisibleRow + 2 : 1;
      LastRow = LastRow > LastTextRow ? LastTextRow : LastRow;
    }
    HEX_LINE_RECORD *Line = HexLineNumber(B.LowVisibleRow + FirstRow - 2);
    if (Line == nullptr && FirstRow <= LastRow && FirstRow == 2) {
      return EFI_LOAD_ERROR;
    }
    UINTN Row = FirstRow;
    // Without a line for the first row the walk starts at the head, so the first loop does nothing
    // and the second blanks the rows.
    LIST_LINK *Link = Line != nullptr ? &Line->Link : B.ListHead;
    for (; Link != B.ListHead && Row <= LastRow; Link = Link->ForwardLink, Row++) {
      PrintHexLine(HexLineOfLink(Link), Row, B.LowVisibleRow + Row - 2);
    }
    for (; Row <= LastRow; Row++) {
      BlankScreenLine(Row, gHexEditor.Columns, Rows());
    }
  }
  DrawHexMouseCell();
  RestoreHexCursor();
  gHexNeedRefresh = FALSE;
  gHexOnlyLineNeedRefresh = FALSE;
  Out()->EnableCursor(Out(), TRUE);
  return EFI_SUCCESS;
}

VOID DrawHexMouseCell() {
  if (!gHexEditor.MouseSupported || !gHexMouseNeedRefresh) {
    return;
  }
  gHexMouseNeedRefresh = FALSE;
  HEX_POSITION Old = gHexBackup.MousePosition;
  HEX_POSITION New = Hb().MousePosition;
  // An unmoved pointer needs no drawing in a pointer pass; otherwise its cell is drawn again, as a
  // redraw of the text may have covered it.
  if (Old.Row == New.Row && Old.Column == New.Column && gHexPointerPass) {
    return;
  }
  UINTN Saved = (UINTN)Out()->Mode->Attribute;
  if (Old.Row >= 2 && Old.Column >= 1) {
    PrintHexCell(Old.Column, Old.Row, IsInSelection(Old.Row, Old.Column) ? SelectedAttribute() : NormalAttribute());
  }
  // The pointer shows as the opposite of its surroundings, so it stays visible inside the selected
  // block too.
  PrintHexCell(New.Column, New.Row, IsInSelection(New.Row, New.Column) ? NormalAttribute() : SelectedAttribute());
  Out()->SetAttribute(Out(), Saved);
}

VOID RestoreHexCursor() {
  Out()->SetCursorPosition(Out(), Hb().DisplayPosition.Column - 1, Hb().DisplayPosition.Row - 1);
}

// Takes the snapshot the next refresh compares with: LowVisibleRow shows whether the window moved,
// MousePosition which cell to restore.
VOID BackupHexState() {
  HEX_BUFFER_IMAGE &B = Hb();
  gHexBackup.MousePosition = B.MousePosition;
  gHexBackup.BufferPosition = B.BufferPosition;
  gHexBackup.Modified = B.Modified;
  gHexBackup.LowVisibleRow = B.LowVisibleRow;
  gHexBackup.BufferType = B.BufferType;
  gHexBackup.HighBits = B.HighBits;
  if (gHexFileBackup.FileName != nullptr) {
    ReleasePool(gHexFileBackup.FileName);
  }
  gHexFileBackup = gHexFile;
  // The assignment above copied just the pointer; a string of its own lets the backup outlive a
  // change of the editor's name and be freed at the next snapshot. The disk name below is treated
  // likewise.
  gHexFileBackup.FileName = gHexFile.FileName != nullptr ? ConcatFormat(nullptr, u"%s", gHexFile.FileName) : nullptr;
  if (gHexDiskBackup.Name != nullptr) {
    ReleasePool(gHexDiskBackup.Name);
  }
  gHexDiskBackup = gHexDisk;
  gHexDiskBackup.Name = gHexDisk.Name != nullptr ? ConcatFormat(nullptr, u"%s", gHexDisk.Name) : nullptr;
  gHexMemBackup = gHexMem;
}
