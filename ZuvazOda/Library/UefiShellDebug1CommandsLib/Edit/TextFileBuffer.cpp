// The text editor's file buffer: the lines of the file with their own line
// endings, reading and saving ASCII and UCS-2 files, the cursor and the
// visible window, searching and drawing the text rows.
#include "TextEditor.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// The open file. Every line lookup starts from CurrentLine and takes it to be the record of row
// FilePosition.Row, so the two must change together. FilePosition and LowVisibleRange are 1-based
// places in the text; DisplayPosition is a 1-based screen cell, with text starting on screen row
// 2.
TEXT_FILE_BUFFER gFileBuffer;
// The state at the last BackupTextState call. RefreshText compares the window with it, and
// DrawTextMouseCell learns from it which cell to repaint. It holds no lines of its own.
TEXT_FILE_BUFFER gFileBufferBackup;
// Requests to the drawing code: gTextNeedRefresh repaints all text rows, gOnlyLineNeedRefresh just
// the cursor's row, gMouseNeedRefresh the mouse cell. gEditorFirst also forces a full repaint, but
// RefreshText doesn't clear it.
BOOLEAN gTextNeedRefresh, gOnlyLineNeedRefresh, gMouseNeedRefresh, gMouseEventSeen, gEditorFirst;

namespace {

constexpr UINT64 kModeRead = EFI_FILE_MODE_READ;
constexpr UINT64 kModeReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// UEFI accepts the create bit only together with read and write.
constexpr UINT64 kModeCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// The write cache of a save.
constexpr UINTN kSaveCacheSize = 0x200000;

TEXT_FILE_BUFFER &Fb() { return gFileBuffer; }

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

// The first line of the list, or NULL.
EDITOR_LINE_RECORD *FirstLine() {
  // The list is circular, so the first node of an empty list would be the head itself, which lies
  // in no line record.
  return IsListEmpty(Fb().ListHead) ? nullptr : LineOfLink(GetFirstNode(Fb().ListHead));
}

BOOLEAN IsLastLine(EDITOR_LINE_RECORD *Line) { return Line->Link.ForwardLink == Fb().ListHead; }

// A new file's buffer: the name given and no lines.
EFI_STATUS EmptyAsNewFile(CONST CHAR16 *Name) {
  if (Fb().FileName == nullptr || StrCompare(Name, Fb().FileName) != 0) {
    // The name goes first because this step can fail; on an error the old lines are still in
    // place.
    EFI_STATUS Status = SetBufferFileName(Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  FreeAllLines();
  Fb().FileModified = FALSE;
  return EFI_SUCCESS;
}

// The status text for a failure to create a new file.
CONST CHAR16 *CreateFailureText(EFI_STATUS Status) {
  if (Status == EFI_WRITE_PROTECTED || Status == EFI_ACCESS_DENIED || Status == EFI_NO_MEDIA ||
      Status == EFI_MEDIA_CHANGED) {
    return u"Access Denied";
  }
  if (Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL || Status == EFI_DEVICE_ERROR) {
    return u"Disk Error";
  }
  return u"Invalid File Name or Current-working-directory";
}

// Splits Count characters (bytes of an ASCII file, or 16-bit units) into
// lines, each keeping its own ending.
EFI_STATUS SplitIntoLines(CONST UINT8 *Data, UINTN Count, BOOLEAN Ucs2) {
  // Units are put together from two bytes, low byte first, so Data needs no alignment: 0x41 0x00
  // gives 0x0041.
  auto At = [Data, Ucs2](UINTN Index) -> CHAR16 {
    return Ucs2 ? (CHAR16)(Data[2 * Index] | (Data[2 * Index + 1] << 8)) : (CHAR16)Data[Index];
  };
  UINTN Start = 0;
  // Each pass takes one line and moves Start on by at least one character, as an empty line still
  // has its ending. With "ab", CR, LF, "cd", the first pass stops at End 2 and sets Start to 4;
  // the second takes "cd" with no ending.
  while (Start < Count) {
    UINTN End = Start;
    while (End < Count && At(End) != 0x0D && At(End) != 0x0A) {
      End++;
    }
    UINT32 Type = LineEndNone;
    UINTN EndingLength = 0;
    if (End < Count) {
      // A pair counts as one ending only when its second half is still inside the data. CR CR LF
      // therefore gives a CR line and then an empty CR LF line.
      BOOLEAN HasNext = End + 1 < Count;
      if (At(End) == 0x0D) {
        Type = HasNext && At(End + 1) == 0x0A ? LineEndCrLf : LineEndCr;
      } else {
        Type = HasNext && At(End + 1) == 0x0D ? LineEndLfCr : LineEndLf;
      }
      EndingLength = Type == LineEndCrLf || Type == LineEndLfCr ? 2 : 1;
    }
    EDITOR_LINE_RECORD *Line = CreateLine();
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Length = End - Start;
    CHAR16 *Text = static_cast<CHAR16 *>(AllocateClearedPool((Length + 1) * sizeof(CHAR16)));
    if (Text == nullptr) {
      // FreeLine leaves the count alone, so the increment made by CreateLine is taken back by
      // hand.
      FreeLine(Line);
      Fb().NumLines--;
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      Text[Index] = At(Start + Index);
    }
    // CreateLine supplied a one-character empty buffer, which the line's real text now replaces.
    ReleasePool(Line->Buffer);
    Line->Buffer = Text;
    // Both sizes leave out the terminator; TotalSize is the room in the buffer, Size the part in
    // use.
    Line->Size = Line->TotalSize = Length;
    Line->Type = Type;
    Start = End + EndingLength;
    // Data that ends in a line break gets one more, empty line. "a" LF becomes "a" and "", and
    // since SaveTextFile writes no ending after the last line, saving gives the same bytes back.
    if (EndingLength != 0 && Start >= Count && CreateLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// The bytes of a save, gathered in a cache and written whenever it fills,
// so that a line of any length goes out in pieces.
class SaveWriter {
 public:
  // The file handle is borrowed and stays open. The destructor only frees the cache, so the owner
  // must call Flush at the end or the last bytes are lost.
  explicit SaveWriter(SHELL_FILE_HANDLE File) : File_(File) {
    Cache_ = static_cast<UINT8 *>(AllocateClearedPool(kSaveCacheSize));
  }
  ~SaveWriter() {
    if (Cache_ != nullptr) {
      ReleasePool(Cache_);
    }
  }
  // A copy would share the cache and free it twice.
  SaveWriter(const SaveWriter &) = delete;
  SaveWriter &operator=(const SaveWriter &) = delete;

  // Must be checked before the first Put, which writes into the cache without a test of its own.
  BOOLEAN Ready() const { return Cache_ != nullptr; }
  // One character, as its low 8 bits or as a 16-bit little-endian unit.
  EFI_STATUS Put(CHAR16 Char, BOOLEAN Ucs2) {
    // Room for two bytes is asked for even in ASCII, so a 16-bit unit is never split between two
    // writes.
    if (Used_ + 2 > kSaveCacheSize) {
      EFI_STATUS Status = Flush();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Cache_[Used_++] = (UINT8)Char;
    if (Ucs2) {
      Cache_[Used_++] = (UINT8)(Char >> 8);
    }
    return EFI_SUCCESS;
  }
  // Makes room for Bytes bytes, writing the cache out when it lacks them.
  EFI_STATUS Reserve(UINTN Bytes) { return kSaveCacheSize - Used_ < Bytes ? Flush() : EFI_SUCCESS; }
  EFI_STATUS Flush() {
    if (Used_ == 0) {
      return EFI_SUCCESS;
    }
    // Size goes in as the bytes wanted and comes back as the bytes written, so a short write that
    // reports success is still caught.
    UINTN Size = Used_;
    EFI_STATUS Status = ShellFileWrite(File_, &Size, Cache_);
    if (!EFI_ERROR(Status) && Size != Used_) {
      Status = EFI_DEVICE_ERROR;
    }
    // The cache is emptied after a failed write too; those bytes are not tried again, and the save
    // has to be given up.
    Used_ = 0;
    return Status;
  }

 private:
  SHELL_FILE_HANDLE File_;
  UINT8 *Cache_ = nullptr;
  UINTN Used_ = 0;
};

// The ending of a line as characters.
UINTN EndingCharacters(UINT32 Type, CHAR16 Ending[2]) {
  switch (Type) {
    case LineEndLf: Ending[0] = 0x0A; return 1;
    case LineEndCr: Ending[0] = 0x0D; return 1;
    case LineEndCrLf: Ending[0] = 0x0D; Ending[1] = 0x0A; return 2;
    case LineEndLfCr: Ending[0] = 0x0A; Ending[1] = 0x0D; return 2;
    default: return 0;
  }
}

// Prints one cell of the text at screen cell (Column, Row), 1-based: a
// blank, then the character there when the text has one.
VOID PrintTextCell(UINTN Column, UINTN Row) {
  // The blank comes first so that a cell past the end of its line or of the text still takes the
  // current colours and loses its old character.
  ShellPrintFormatAt((INT32)(Column - 1), (INT32)(Row - 1), u" ");
  // Screen row 2 shows row LowVisibleRange.Row. With the window at row 10, column 3, cell (5, 2)
  // is text row 2 + 10 - 2 = 10 and text column 5 + 3 - 1 = 7.
  UINTN TextRow = Row + Fb().LowVisibleRange.Row - 2;
  UINTN TextColumn = Column + Fb().LowVisibleRange.Column - 1;
  if (TextRow < 1 || TextRow > Fb().NumLines) {
    return;
  }
  EDITOR_LINE_RECORD *Line = LineAtOffset((INTN)TextRow - (INTN)Fb().FilePosition.Row);
  if (Line == nullptr || TextColumn > Line->Size) {
    return;
  }
  CHAR16 Cell[3] = {Line->Buffer[TextColumn - 1], 0, 0};
  // A percent sign goes out as ^%, the same escape as in EscapePercent, so that it is printed as
  // itself. Cell has room for both characters and the terminator.
  if (Cell[0] == u'%') {
    Cell[0] = u'^';
    Cell[1] = u'%';
  }
  ShellPrintFormatAt((INT32)(Column - 1), (INT32)(Row - 1), u"%s", Cell);
}

}  // namespace

// Overwrites the whole buffer without freeing anything, so a buffer already in use must go through
// ReleaseFileBuffer first. After a failure, whatever was allocated stays in gFileBuffer for
// ReleaseFileBuffer to free. There is no current line until ReadTextFile makes one.
EFI_STATUS InitFileBuffer() {
  gFileBuffer = {};
  gFileBuffer.FileType = FileTypeUcs2;
  gFileBuffer.ModeInsert = TRUE;
  gFileBuffer.DisplayPosition = {2, 1};
  gFileBuffer.LowVisibleRange = {2, 1};
  gFileBuffer.MousePosition = {2, 1};
  gFileBuffer.FilePosition = {1, 1};
  gFileBufferBackup = {};
  gFileBuffer.FileName = DefaultNewFileName(u"txt");
  if (gFileBuffer.FileName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gFileBuffer.ListHead = static_cast<LIST_LINK *>(AllocateClearedPool(sizeof(LIST_LINK)));
  if (gFileBuffer.ListHead == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(gFileBuffer.ListHead);
  return EFI_SUCCESS;
}

// Works after a partly failed InitFileBuffer and may be called twice, as every pointer is tested
// and then cleared.
EFI_STATUS ReleaseFileBuffer() {
  if (gFileBuffer.FileName != nullptr) {
    ReleasePool(gFileBuffer.FileName);
  }
  if (gFileBuffer.ListHead != nullptr) {
    // The lines go before the head, which FreeAllLines still reads.
    FreeAllLines();
    ReleasePool(gFileBuffer.ListHead);
  }
  if (gFileBufferBackup.FileName != nullptr) {
    ReleasePool(gFileBufferBackup.FileName);
  }
  gFileBuffer = {};
  gFileBufferBackup = {};
  return EFI_SUCCESS;
}

// Appends an empty line at the end of the list and counts it. The returned line has a terminated
// buffer, so it can be searched and printed at once; NULL means nothing was added.
EDITOR_LINE_RECORD *CreateLine() {
  auto *Line = static_cast<EDITOR_LINE_RECORD *>(AllocateClearedPool(sizeof(EDITOR_LINE_RECORD)));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = kEditorLineSignature;
  Line->Buffer = static_cast<CHAR16 *>(AllocateClearedPool(sizeof(CHAR16)));
  if (Line->Buffer == nullptr) {
    ReleasePool(Line);
    return nullptr;
  }
  Line->Type = LineEndNone;
  InsertListTail(Fb().ListHead, &Line->Link);
  Fb().NumLines++;
  if (Fb().Lines == nullptr) {
    Fb().Lines = FirstLine();
  }
  return Line;
}

// Unlinks and frees the line but does not adjust NumLines, Lines or CurrentLine; the caller must
// keep those right.
VOID FreeLine(EDITOR_LINE_RECORD *Line) {
  RemoveListEntry(&Line->Link);
  if (Line->Buffer != nullptr) {
    ReleasePool(Line->Buffer);
  }
  ReleasePool(Line);
}

// Count 0 gives Line itself. Reaching the head means the walk ran off the start of the list, and
// the result is NULL.
EDITOR_LINE_RECORD *StepLinesBack(UINTN Count, EDITOR_LINE_RECORD *Line, LIST_LINK *ListHead) {
  if (Line == nullptr || ListHead == nullptr) {
    return nullptr;
  }
  LIST_LINK *Link = &Line->Link;
  for (UINTN Index = 0; Index < Count; Index++) {
    Link = Link->BackLink;
    if (Link == ListHead) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

EDITOR_LINE_RECORD *StepLinesForward(UINTN Count, EDITOR_LINE_RECORD *Line, LIST_LINK *ListHead) {
  if (Line == nullptr || ListHead == nullptr) {
    return nullptr;
  }
  LIST_LINK *Link = &Line->Link;
  for (UINTN Index = 0; Index < Count; Index++) {
    Link = Link->ForwardLink;
    if (Link == ListHead) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

// With the cursor on row 5, offset -1 is row 4 and offset 2 is row 7. The result is NULL outside
// the list or when there is no current line.
EDITOR_LINE_RECORD *LineAtOffset(INTN Offset) {
  return Offset >= 0 ? StepLinesForward((UINTN)Offset, Fb().CurrentLine, Fb().ListHead)
                     : StepLinesBack((UINTN)-Offset, Fb().CurrentLine, Fb().ListHead);
}

// Moves the cursor to a text position and scrolls the window just as far as needed. It first picks
// the screen cell, then derives the window from it, so that text position, screen cell and window
// agree. NewRow must exist, or CurrentLine would no longer match FilePosition.
VOID MoveTextPosition(UINTN NewRow, UINTN NewColumn) {
  TEXT_FILE_BUFFER &B = Fb();
  UINTN Rows = gTextEditor.Rows;
  UINTN Columns = gTextEditor.Columns;
  // The title row and the bottom row carry no text. With 25 rows and the window at row 1, the last
  // visible text row is 1 + 23 - 1 = 23.
  UINTN RowEnd = B.LowVisibleRange.Row + (Rows - 2) - 1;
  if (NewRow < B.LowVisibleRange.Row) {
    // Above the window the cursor keeps its screen row unless the text would then start before row
    // 1. From window row 10 and screen row 5, going to row 3 sets screen row 4 and window row 1;
    // keeping screen row 5 would give window row 0.
    if (NewRow + 1 < B.DisplayPosition.Row) {
      B.DisplayPosition.Row = NewRow + 1;
    }
  } else if (NewRow <= RowEnd) {
    B.DisplayPosition.Row = B.DisplayPosition.Row + NewRow - B.FilePosition.Row;
  }
  // Below the window the screen row was left alone, so the window follows: from screen row 24,
  // going to row 24 gives window row 24 - 24 + 2 = 2, a scroll by one line.
  B.LowVisibleRange.Row = NewRow - B.DisplayPosition.Row + 2;

  UINTN ColEnd = B.LowVisibleRange.Column + Columns - 1;
  if (NewColumn < B.LowVisibleRange.Column) {
    if (NewColumn < B.DisplayPosition.Column) {
      B.DisplayPosition.Column = NewColumn;
    }
  } else if (NewColumn <= ColEnd) {
    B.DisplayPosition.Column = B.DisplayPosition.Column + NewColumn - B.FilePosition.Column;
  } else {
    // Past the right edge the cursor sits in the last column. With 80 columns, column 100 makes
    // the window start at 100 - 80 + 1 = 21.
    B.DisplayPosition.Column = Columns;
  }
  B.LowVisibleRange.Column = NewColumn - B.DisplayPosition.Column + 1;

  // The offset is counted from the old FilePosition, so this has to come before FilePosition is
  // overwritten.
  EDITOR_LINE_RECORD *Line = LineAtOffset((INTN)NewRow - (INTN)B.FilePosition.Row);
  if (Line != nullptr) {
    B.CurrentLine = Line;
  }
  B.FilePosition = {NewRow, NewColumn};
}

// The cursor may stand one past the last character, at column Size + 1. From there it goes to
// column 1 of the next line, or stays put on the last line.
VOID MoveRight() {
  TEXT_FILE_BUFFER &B = Fb();
  EDITOR_LINE_RECORD *Line = B.CurrentLine;
  if (Line->Buffer == nullptr) {
    return;
  }
  if (B.FilePosition.Column > Line->Size) {
    if (!IsLastLine(Line)) {
      MoveTextPosition(B.FilePosition.Row + 1, 1);
    }
  } else {
    MoveTextPosition(B.FilePosition.Row, B.FilePosition.Column + 1);
  }
}

// From column 1 it goes behind the last character of the line above; at the very start of the text
// it does nothing.
VOID MoveLeft() {
  TEXT_FILE_BUFFER &B = Fb();
  if (B.FilePosition.Column == 1) {
    if (B.FilePosition.Row > 1) {
      EDITOR_LINE_RECORD *Previous = LineAtOffset(-1);
      MoveTextPosition(B.FilePosition.Row - 1, Previous->Size + 1);
    }
  } else {
    MoveTextPosition(B.FilePosition.Row, B.FilePosition.Column - 1);
  }
}

// Appends Src's text to Dest. Src is only read: it stays in the list with its own text, and Dest
// keeps its own line ending, so unlinking Src and choosing the ending are left to the caller.
EFI_STATUS JoinLines(EDITOR_LINE_RECORD *Dest, EDITOR_LINE_RECORD *Src) {
  UINTN Size = Dest->Size + Src->Size;
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateBootPool((Size + 1) * sizeof(CHAR16)));
  if (Text != nullptr) {
    CopyBytes(Text, Dest->Buffer, Dest->Size * sizeof(CHAR16));
    CopyBytes(Text + Dest->Size, Src->Buffer, Src->Size * sizeof(CHAR16));
    Text[Size] = 0;
  }
  ReleasePool(Dest->Buffer);
  Dest->Buffer = Text;
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Dest->Size = Dest->TotalSize = Size;
  return EFI_SUCCESS;
}

// Position is 1-based. On column Size + 1, behind the text, nothing happens, so this never joins
// two lines.
VOID DeleteCharAt(EDITOR_LINE_RECORD *Line, UINTN Position) {
  if (Position == 0 || Position > Line->Size) {
    return;
  }
  // Moves the rest of the line, terminator included, one place down; the two ranges overlap. For
  // "abcd" and Position 2, 4 - 2 + 1 = 3 characters move and "acd" remains.
  CopyBytes(Line->Buffer + Position - 1, Line->Buffer + Position, (Line->Size - Position + 1) * sizeof(CHAR16));
  Line->Size--;
}

// Makes room for Size characters plus the terminator without changing the text or Line->Size. It
// never shrinks a buffer, and on failure the line's fields stay as they were.
EFI_STATUS GrowLine(EDITOR_LINE_RECORD *Line, UINTN Size) {
  if (Size <= Line->TotalSize) {
    return EFI_SUCCESS;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(
      ResizePool((Line->TotalSize + 1) * sizeof(CHAR16), (Size + 1) * sizeof(CHAR16), Line->Buffer));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Line->Buffer = Text;
  Line->TotalSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS SetBufferFileName(CONST CHAR16 *Name) {
  if (!IsUsableFileName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is made before the old name is freed, so Name may be the current name itself, and
  // running out of memory keeps the old one.
  CHAR16 *Copy = ConcatFormat(nullptr, u"%s", Name);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Fb().FileName != nullptr) {
    ReleasePool(Fb().FileName);
  }
  Fb().FileName = Copy;
  return EFI_SUCCESS;
}

// Leaves an empty but usable list. CurrentLine is NULL afterwards, so a line must be made and
// selected before the cursor is moved.
VOID FreeAllLines() {
  while (!IsListEmpty(Fb().ListHead)) {
    FreeLine(LineOfLink(GetFirstNode(Fb().ListHead)));
  }
  Fb().Lines = nullptr;
  Fb().CurrentLine = nullptr;
  Fb().NumLines = 0;
}

// Loads Name into the buffer, or sets up an empty buffer when the file does not exist. The old
// lines are dropped only once the whole file is in memory or a new file has proved possible, so a
// failed open or read keeps the old text.
EFI_STATUS ReadTextFile(CONST CHAR16 *Name, BOOLEAN Recover) {
  TEXT_FILE_BUFFER &B = Fb();
  ShellFile File;
  EFI_STATUS Status = ShellOpenNamedFile(Name, File.Out(), kModeRead, 0);
  if (!EFI_ERROR(Status)) {
    if (File.Get() == nullptr) {
      SetStatusText(u"Disk Error");
      return EFI_LOAD_ERROR;
    }
    PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File.Get()));
    if (!Info) {
      SetStatusText(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      SetStatusText(u"Directory Can Not Be Edited");
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN ReadOnly = (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0;
    // FileSize has 64 bits and UINTN may have fewer; the test also keeps Size + 2 below from
    // wrapping.
    if (Info.Get()->FileSize > MAX_UINTN - 2) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Size = (UINTN)Info.Get()->FileSize;
    PoolBuffer<UINT8> Data(static_cast<UINT8 *>(AllocateClearedPool(Size + 2)));
    if (!Data) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Read = Size;
    Status = ShellFileRead(File.Get(), &Read, Data.Get());
    if (EFI_ERROR(Status) || Read != Size) {
      SetStatusText(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    File.Close();
    if (Size == 0) {
      B.FileType = FileTypeAscii;
      Status = EmptyAsNewFile(Name);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      // Only the byte order mark FF FE makes a file UCS-2; everything else, including an empty
      // file, is taken as ASCII.
      BOOLEAN Ucs2 = Size >= 2 && Data.Get()[0] == 0xFF && Data.Get()[1] == 0xFE;
      if (Ucs2 && Size % 2 != 0) {
        SetStatusText(u"File Format Wrong");
        return EFI_LOAD_ERROR;
      }
      B.FileType = Ucs2 ? FileTypeUcs2 : FileTypeAscii;
      Status = EmptyAsNewFile(Name);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The mark is skipped and not counted: 10 bytes hold 10 / 2 - 1 = 4 characters. A file with
      // nothing but the mark gives no lines here.
      Status = Ucs2 ? SplitIntoLines(Data.Get() + 2, Size / 2 - 1, TRUE) : SplitIntoLines(Data.Get(), Size, FALSE);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    B.ReadOnly = ReadOnly;
  } else if (Status == EFI_NOT_FOUND) {
    // A new file: it must be possible to create it, but nothing is left
    // behind until it is saved.
    ShellFile Created;
    Status = ShellOpenNamedFile(Name, Created.Out(), kModeCreate, 0);
    if (EFI_ERROR(Status)) {
      SetStatusText(CreateFailureText(Status));
      return Status;
    }
    // ShellRemoveFile takes the handle over, so it is released first and the wrapper won't close
    // it again.
    SHELL_FILE_HANDLE Handle = Created.Release();
    Status = ShellRemoveFile(&Handle);
    // A failed delete comes back as a warning, which EFI_ERROR does not catch; it is turned into a
    // real error for the caller.
    if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
      SetStatusText(u"Access Denied");
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
    B.ReadOnly = FALSE;
    Status = EmptyAsNewFile(Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    SetStatusText(u"Read File Failed");
    return EFI_LOAD_ERROR;
  }

  B.DisplayPosition = {2, 1};
  B.LowVisibleRange = {1, 1};
  B.FilePosition = {1, 1};
  B.MousePosition = {2, 1};
  if (!Recover) {
    // The count is taken before the empty line below is added, so an empty file reports 0 lines.
    CHAR16 *Message = ConcatFormat(nullptr, u"%d Lines Read", B.NumLines);
    if (Message == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    SetStatusText(Message);
    ReleasePool(Message);
  }
  // An empty file still gets one line, because moving and searching need a current line.
  if (B.NumLines == 0 && CreateLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  B.Lines = B.CurrentLine = FirstLine();
  B.FileModified = FALSE;
  gTextNeedRefresh = TRUE;
  gOnlyLineNeedRefresh = FALSE;
  gMouseNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SaveTextFile(CONST CHAR16 *Name) {
  TEXT_FILE_BUFFER &B = Fb();
  // These shortcuts hold only for the buffer's own name. Under another name the text is written
  // even when it is unmodified or was loaded read-only.
  if (B.FileName != nullptr && StrCompare(B.FileName, Name) == 0) {
    if (!B.FileModified) {
      return EFI_SUCCESS;
    }
    if (B.ReadOnly) {
      SetStatusText(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  UINT64 Attributes = 0;
  {
    ShellFile Old;
    if (!EFI_ERROR(ShellOpenNamedFile(Name, Old.Out(), kModeReadWrite, 0)) && Old.Get() != nullptr) {
      PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(Old.Get()));
      if (Info) {
        if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
          SetStatusText(u"Directory Can Not Be Saved");
          return EFI_LOAD_ERROR;
        }
        // The new file inherits the old one's attributes except read-only.
        Attributes = Info.Get()->Attribute & ~(UINT64)EFI_FILE_READ_ONLY;
      }
      SHELL_FILE_HANDLE Handle = Old.Release();
      // The old file is removed, not overwritten, so that a shorter text leaves no tail of the old
      // contents behind.
      EFI_STATUS Status = ShellRemoveFile(&Handle);
      if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
        SetStatusText(u"Write File Failed");
        return EFI_LOAD_ERROR;
      }
    }
  }
  ShellFile New;
  EFI_STATUS Status = ShellOpenNamedFile(Name, New.Out(), kModeCreate, Attributes);
  if (EFI_ERROR(Status) || New.Get() == nullptr) {
    SetStatusText(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  // A failure from here on takes the new file away again; the buffer keeps
  // its text and stays modified, so it can be saved once more.
  auto Fail = [&New](EFI_STATUS Result) {
    SHELL_FILE_HANDLE Handle = New.Release();
    ShellRemoveFile(&Handle);
    SetStatusText(u"Write File Failed");
    return Result;
  };
  BOOLEAN Ucs2 = B.FileType == FileTypeUcs2;
  if (Ucs2) {
    UINT8 Mark[2] = {0xFF, 0xFE};
    UINTN Size = sizeof(Mark);
    Status = ShellFileWrite(New.Get(), &Size, Mark);
    if (EFI_ERROR(Status) || Size != sizeof(Mark)) {
      return Fail(EFI_LOAD_ERROR);
    }
  }
  SaveWriter Writer(New.Get());
  if (!Writer.Ready()) {
    return Fail(EFI_OUT_OF_RESOURCES);
  }
  UINTN Count = 0;
  // A line without an ending of its own takes that of the line before it, or CR LF at the top of
  // the file. After an LF line, such a line is also written with LF.
  UINT32 Previous = LineEndCrLf;
  for (LIST_LINK *Link = GetFirstNode(B.ListHead); Link != B.ListHead; Link = Link->ForwardLink) {
    EDITOR_LINE_RECORD *Line = LineOfLink(Link);
    UINT32 Type = Line->Type == LineEndNone ? Previous : Line->Type;
    Previous = Type;
    UINTN Bytes = Ucs2 ? 2 * Line->Size : Line->Size;
    // The 4 extra bytes cover the longest ending, two characters of two bytes. A 10-character
    // UCS-2 line asks for 24 bytes; a line longer than the cache is split by Put.
    Status = Writer.Reserve(Bytes + 4);
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Line->Size; Index++) {
      Status = Writer.Put(Line->Buffer[Index], Ucs2);
    }
    // The last line gets no ending, the counterpart of the empty last line that SplitIntoLines
    // adds.
    if (!EFI_ERROR(Status) && Link->ForwardLink != B.ListHead) {
      CHAR16 Ending[2];
      UINTN Length = EndingCharacters(Type, Ending);
      for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Length; Index++) {
        Status = Writer.Put(Ending[Index], Ucs2);
      }
    }
    if (EFI_ERROR(Status)) {
      return Fail(EFI_LOAD_ERROR);
    }
    Count++;
  }
  // A text smaller than the cache reaches the file only here, so the buffer may not count as saved
  // before this succeeds.
  Status = Writer.Flush();
  if (EFI_ERROR(Status)) {
    return Fail(EFI_LOAD_ERROR);
  }
  New.Close();
  B.FileModified = FALSE;
  CHAR16 *Message = ConcatFormat(nullptr, u"%d Lines Wrote", Count);
  if (Message != nullptr) {
    SetStatusText(Message);
    ReleasePool(Message);
  }
  if (B.FileName == nullptr || StrCompare(B.FileName, Name) != 0) {
    SetBufferFileName(Name);
  }
  B.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

// Looks from the cursor to the end of the text, line by line, without wrapping round or matching
// across a line break. Offset 0 includes the character at the cursor and 1 starts behind it: at
// column 5, Offset 1 starts at column 6.
EFI_STATUS SearchForward(CONST CHAR16 *Text, UINTN Offset) {
  TEXT_FILE_BUFFER &B = Fb();
  EDITOR_LINE_RECORD *Line = B.CurrentLine;
  UINTN Start = B.FilePosition.Column - 1 + Offset;
  // Behind the last character the start is held on the terminator, so the search never reads past
  // the buffer.
  if (Start > Line->Size) {
    Start = Line->Size;
  }
  CHAR16 *Found = StrStr(Line->Buffer + Start, Text);
  if (Found != nullptr) {
    MoveTextPosition(B.FilePosition.Row, (UINTN)(Found - Line->Buffer) + 1);
    return RefreshText();
  }
  UINTN Row = B.FilePosition.Row;
  for (LIST_LINK *Link = Line->Link.ForwardLink; Link != B.ListHead; Link = Link->ForwardLink) {
    Row++;
    EDITOR_LINE_RECORD *Next = LineOfLink(Link);
    Found = StrStr(Next->Buffer, Text);
    if (Found != nullptr) {
      MoveTextPosition(Row, (UINTN)(Found - Next->Buffer) + 1);
      return RefreshText();
    }
  }
  return EFI_NOT_FOUND;
}

// Prints the visible part of a line on the 1-based screen row Row, padded to the full width so
// that the row's former text is covered. If memory runs out, the row stays as it is.
VOID PrintTextLine(EDITOR_LINE_RECORD *Line, UINTN Row) {
  UINTN Columns = gTextEditor.Columns;
  PoolBuffer<CHAR16> Visible(static_cast<CHAR16 *>(AllocateBootPool((Columns + 1) * sizeof(CHAR16))));
  if (!Visible) {
    return;
  }
  UINTN Start = Fb().LowVisibleRange.Column - 1;
  UINTN Count = 0;
  if (Line->Buffer != nullptr && Start < Line->Size) {
    // With 100 characters, 80 columns and the window at column 31, Start is 30: 70 characters are
    // copied and 10 blanks follow.
    Count = Line->Size - Start < Columns ? Line->Size - Start : Columns;
    CopyBytes(Visible.Get(), Line->Buffer + Start, Count * sizeof(CHAR16));
  }
  for (UINTN Index = Count; Index < Columns; Index++) {
    Visible.Get()[Index] = u' ';
  }
  Visible.Get()[Columns] = 0;
  PoolBuffer<CHAR16> Escaped(EscapePercent(Visible.Get(), Columns));
  if (Escaped) {
    ShellPrintFormatAt(0, (INT32)(Row - 1), u"%s", Escaped.Get());
  }
}

// Does the least drawing that is enough: only mouse cell and cursor, only the cursor's row, or all
// text rows. A moved window always needs all rows, even if just one line was changed.
EFI_STATUS RefreshText() {
  TEXT_FILE_BUFFER &B = Fb();
  BOOLEAN WindowMoved = B.LowVisibleRange.Row != gFileBufferBackup.LowVisibleRange.Row ||
                        B.LowVisibleRange.Column != gFileBufferBackup.LowVisibleRange.Column;
  if (!gEditorFirst && !gTextNeedRefresh && !gOnlyLineNeedRefresh && !WindowMoved) {
    DrawTextMouseCell();
    RestoreTextCursor();
    return EFI_SUCCESS;
  }
  Out()->EnableCursor(Out(), FALSE);
  UINTN Rows = gTextEditor.Rows;
  UINTN Columns = gTextEditor.Columns;
  if (gOnlyLineNeedRefresh && !gTextNeedRefresh && !gEditorFirst && !WindowMoved) {
    BlankScreenLine(B.DisplayPosition.Row, Columns, Rows);
    PrintTextLine(B.CurrentLine, B.DisplayPosition.Row);
  } else if (B.NumLines != 0) {
    // The top row is found from the current line: window row 10 with the cursor on row 15 means
    // five lines back.
    EDITOR_LINE_RECORD *Line = LineAtOffset((INTN)B.LowVisibleRange.Row - (INTN)B.FilePosition.Row);
    if (Line == nullptr) {
      return EFI_LOAD_ERROR;
    }
    UINTN Row = 2;
    for (LIST_LINK *Link = &Line->Link; Link != B.ListHead && Row <= Rows - 1; Link = Link->ForwardLink, Row++) {
      PrintTextLine(LineOfLink(Link), Row);
    }
    // Rows below the end of the text are blanked, or deleted lines would remain on screen.
    for (; Row <= Rows - 1; Row++) {
      BlankScreenLine(Row, Columns, Rows);
    }
  }
  DrawTextMouseCell();
  RestoreTextCursor();
  gTextNeedRefresh = FALSE;
  gOnlyLineNeedRefresh = FALSE;
  Out()->EnableCursor(Out(), TRUE);
  return EFI_SUCCESS;
}

VOID DrawTextMouseCell() {
  if (!gTextEditor.MouseSupported || !gMouseNeedRefresh) {
    return;
  }
  gMouseNeedRefresh = FALSE;
  TEXT_FILE_BUFFER &B = Fb();
  EDITOR_POSITION Old = gFileBufferBackup.MousePosition;
  // The request is already cleared, so an event that left the mouse in the same cell costs no
  // drawing.
  if (Old.Row == B.MousePosition.Row && Old.Column == B.MousePosition.Column && gMouseEventSeen) {
    return;
  }
  UINTN Saved = (UINTN)Out()->Mode->Attribute;
  UINTN A = gTextEditor.ColorAttributes;
  // A cleared backup has row 0, meaning no cell was drawn yet. Otherwise the old cell gets its
  // character and normal colours back.
  if (Old.Row >= 2 && Old.Column >= 1) {
    Out()->SetAttribute(Out(), A & 0x7F);
    PrintTextCell(Old.Column, Old.Row);
  }
  // Swaps foreground and background. The background has only three bits, so the bright bit is
  // dropped: 0x1F becomes 0x71.
  Out()->SetAttribute(Out(), (((A >> 4) & 0x0F) | ((A & 7) << 4)) & 0x7F);
  PrintTextCell(B.MousePosition.Column, B.MousePosition.Row);
  Out()->SetAttribute(Out(), Saved);
}

VOID RestoreTextCursor() {
  // The console counts cells from 0, DisplayPosition from 1.
  Out()->SetCursorPosition(Out(), Fb().DisplayPosition.Column - 1, Fb().DisplayPosition.Row - 1);
}

// Fixes the state that the next RefreshText compares with, so it has to run before the window or
// mouse moves again.
VOID BackupTextState() {
  TEXT_FILE_BUFFER &B = Fb();
  TEXT_FILE_BUFFER &K = gFileBufferBackup;
  K.MousePosition = B.MousePosition;
  if (K.FileName != nullptr) {
    ReleasePool(K.FileName);
  }
  // The backup gets its own copy of the name, since ReleaseFileBuffer frees both.
  K.FileName = B.FileName != nullptr ? ConcatFormat(nullptr, u"%s", B.FileName) : nullptr;
  K.FilePosition = B.FilePosition;
  K.ModeInsert = B.ModeInsert;
  K.LowVisibleRange = B.LowVisibleRange;
  K.FileType = B.FileType;
  K.FileModified = B.FileModified;
  K.ReadOnly = B.ReadOnly;
}
