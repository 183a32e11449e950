// hexedit: the full-screen hex editor of files, blocks and memory, its key
// and pointer loop with block selection, and its commands (go to offset,
// save, exit, select start and end, cut, paste, open a file, a disk or
// memory, help).
#include "HexEditor.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Runs an interactive editing session over one buffer that came from a file, disk blocks or
// memory. HexEditCommand turns the command line into a HexRequest, StartHexEditor prepares the
// screen, and RunHexEditor loads the source and loops until exit or lack of memory. Each pass
// snapshots the state, takes the pointer and then at most one key, and RefreshHexEditor redraws by
// comparing with that snapshot, so the snapshot must precede any change. Commands share the
// selection in gHexEditor, whose positions count from 1 with 0 for none, and ask for drawing
// through the refresh flags. ReleaseHexEditor runs after a failed start too.
HEX_EDITOR_STATE gHexEditor;

namespace {

// Owns the pool copy of the last cut bytes. A new cut replaces it and ReleaseHexEditor frees it;
// opening another source leaves it alone, so bytes can be carried from one source to the next.
struct HexClipboard {
  UINT8 *Buffer;
  UINTN Size;
};

HexClipboard mClipboard;
// Set by HexExitCommand and tested at the top of the loop, so the pass that sets it still finishes
// its redraw.
BOOLEAN mHexExit;
// Kept outside gHexEditor because ReleaseHexEditor clears that structure before HexEditCommand
// restores the console from this copy.
EditorConsole mOriginalConsole;
// The length warning of a disk or memory buffer was shown since the length
// last was right.
BOOLEAN mLengthWarned;
// The pointer's left button in the previous pass, and a drag under way.
BOOLEAN mButtonWasDown;
BOOLEAN mDragging;
BOOLEAN mMovedSincePress;
// Cursor position, counted from 1, at the moment of the press; it becomes SelectStart once the
// pointer moves with the button held.
UINTN mPressPosition;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }
HEX_BUFFER_IMAGE &Hb() { return gHexBuffer; }
UINTN Rows() { return gHexEditor.Rows; }
UINTN Columns() { return gHexEditor.Columns; }

EFI_STATUS RefreshHexEditor();

// The length a disk or memory buffer must keep.
UINTN ExpectedLength() {
  // A disk source counts in blocks, so 3 blocks of 512 bytes must stay 1536 bytes. Every type
  // other than disk takes the memory size, so callers check the type first.
  return Hb().BufferType == BufferTypeDisk ? gHexDisk.BlockSize * gHexDisk.Size : gHexMem.Size;
}

// Reads the source of Kind as it is recorded again, after a failed open.
EFI_STATUS ReloadPrevious(UINT32 Kind) {
  // Kind has to be noted before the open begins: HexOpenFileCommand overwrites Hb().BufferType
  // before it reads, and by then the buffer no longer tells what it held.
  return ReadHexBuffer(gHexFile.FileName, gHexDisk.Name, gHexDisk.Offset, gHexDisk.Size, gHexMem.Offset,
                       gHexMem.Size, Kind, TRUE);
}

// Saves the current source with what is recorded of it.
EFI_STATUS SaveCurrent() {
  return SaveHexBuffer(gHexFile.FileName, gHexDisk.Name, gHexDisk.Offset, gHexDisk.Size, gHexMem.Offset,
                       gHexMem.Size, Hb().BufferType);
}

VOID RefreshTitle() {
  HEX_BUFFER_IMAGE &B = Hb();
  CONST CHAR16 *Name = B.BufferType == BufferTypeFile ? gHexFile.FileName
                       : B.BufferType == BufferTypeDisk ? gHexDisk.Name
                                                        : nullptr;
  // A memory source has no name and passes nullptr; the block range is passed as 0 unless the
  // source is a disk.
  RefreshEditorHeader(Name, B.BufferType, gHexFile.ReadOnly, B.Modified, Columns(), Rows(),
                      B.BufferType == BufferTypeDisk ? gHexDisk.Offset : 0,
                      B.BufferType == BufferTypeDisk ? gHexDisk.Size : 0);
}

// Asks until the answer reads as a hexadecimal number (not 0 when NonZero);
// EFI_NOT_READY for ESC.
EFI_STATUS AskHexNumber(CONST CHAR16 *Prompt, UINTN Length, BOOLEAN NonZero, UINT64 *Value) {
  for (;;) {
    EFI_STATUS Status = AskQuestion(Prompt, Length, Rows(), Columns());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty, unreadable or forbidden zero answer just asks again, while an error from the
    // prompt itself leaves at once. Value is meaningful only on EFI_SUCCESS; the answer 10 yields
    // 16.
    if (PromptAnswer()[0] != 0 && ShellParseNumber(PromptAnswer(), Value, TRUE, FALSE) == EFI_SUCCESS &&
        (!NonZero || *Value != 0)) {
      return EFI_SUCCESS;
    }
  }
}

// When the buffer is modified, asks whether to save it first: EFI_SUCCESS
// to go on, EFI_ABORTED for Cancel, or the save's failure.
EFI_STATUS SaveBeforeOpen() {
  if (!Hb().Modified) {
    return EFI_SUCCESS;
  }
  EditorAnswer Answer;
  EFI_STATUS Status = AskChoice(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The answer No matches neither test and falls through to EFI_SUCCESS: the caller goes on and
  // the changes stay unsaved.
  if (Answer == EditorAnswer::Cancel) {
    return EFI_ABORTED;
  }
  if (Answer == EditorAnswer::Yes) {
    Status = SaveCurrent();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The pass's own redraw comes only after the command returns, that is after its further
    // prompts, so the header with its modified state is drawn here.
    RefreshTitle();
  }
  return EFI_SUCCESS;
}

//
// Commands.
//
EFI_STATUS GoToOffsetCommand() {
  UINT64 Offset = 0;
  for (;;) {
    EFI_STATUS Status = AskQuestion(u"Go To Offset: ", 8, Rows(), Columns());
    // ESC leaves the cursor where it was and counts as success, so no error text appears.
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (PromptAnswer()[0] != 0) {
      break;
    }
  }
  // Offsets count from 0, so the size itself is already out of range, and an empty buffer refuses
  // every offset.
  if (ShellParseNumber(PromptAnswer(), &Offset, TRUE, FALSE) != EFI_SUCCESS || Offset >= HexBufferSize()) {
    SetStatusText(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  // Rows and columns count from 1. With 16-byte rows, the answer 25 is offset 37 and goes to row
  // 37 / 16 + 1 = 3, column 37 % 16 + 1 = 6, on the high nibble.
  MoveHexPosition((UINTN)Offset / kHexLineBytes + 1, (UINTN)Offset % kHexLineBytes + 1, TRUE);
  gHexNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SelectStartCommand() {
  UINTN Position = HexCursorPosition();
  // A column past the line's size is the append position, which holds no byte to select. Start and
  // end may be set in either order; whichever comes second is checked against the first, and equal
  // positions select one byte.
  if (Hb().BufferPosition.Column > Hb().CurrentLine->Size ||
      (gHexEditor.SelectEnd != 0 && gHexEditor.SelectEnd < Position)) {
    SetStatusText(u"Invalid Block Start");
    // An error returned to RunHexEditor does not end the session, and its general disk error text
    // is used only when the status line is empty, so the message set above stays.
    return EFI_LOAD_ERROR;
  }
  gHexEditor.SelectStart = Position;
  gHexNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SelectEndCommand() {
  UINTN Position = HexCursorPosition();
  if (Hb().BufferPosition.Column > Hb().CurrentLine->Size) {
    SetStatusText(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (gHexEditor.SelectStart != 0 && gHexEditor.SelectStart > Position) {
    SetStatusText(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  gHexEditor.SelectEnd = Position;
  gHexNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CutBytesCommand() {
  if (gHexEditor.SelectStart == 0 || gHexEditor.SelectEnd == 0) {
    SetStatusText(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  // Both ends are included: start 5 and end 8 give 4 bytes, deleted from offset 4. The count
  // relies on the end never lying before the start, which the select commands and the pointer code
  // check when they set them.
  UINTN Count = gHexEditor.SelectEnd - gHexEditor.SelectStart + 1;
  PoolBuffer<UINT8> Bytes(static_cast<UINT8 *>(AllocateClearedPool(Count)));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The deleted bytes land in a fresh buffer first, so if the delete fails the earlier clipboard
  // contents are still in place.
  EFI_STATUS Status = DeleteHexBytes(gHexEditor.SelectStart - 1, Count, Bytes.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mClipboard.Buffer != nullptr) {
    ReleasePool(mClipboard.Buffer);
  }
  // Release hands the pool memory to the clipboard; without it the local holder would free the
  // bytes on return.
  mClipboard = {Bytes.Release(), Count};
  // The old positions would now name other bytes, or none, so the selection is dropped.
  gHexEditor.SelectStart = gHexEditor.SelectEnd = 0;
  Hb().Modified = TRUE;
  gHexNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS PasteBytesCommand() {
  if (mClipboard.Buffer == nullptr || mClipboard.Size == 0) {
    SetStatusText(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  // Inserts before the byte under the cursor, turning the position into an offset from 0. The
  // clipboard is not consumed, so the same bytes can be pasted repeatedly.
  EFI_STATUS Status = InsertHexBytes(HexCursorPosition() - 1, mClipboard.Buffer, mClipboard.Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Hb().Modified = TRUE;
  HEX_LINE_RECORD *Line = Hb().CurrentLine;
  // One row is redrawn only if the current line is the last in the list, still has room, and the
  // cursor column exceeds the paste size. With 3 bytes pasted, column 8 can qualify, while column
  // 2 may mean the paste ran over from the row above and takes the full redraw.
  BOOLEAN OnlyRow = Line->Link.ForwardLink == Hb().ListHead && Line->Size < kHexLineBytes &&
                    mClipboard.Size < kHexLineBytes && Hb().BufferPosition.Column > mClipboard.Size;
  (OnlyRow ? gHexOnlyLineNeedRefresh : gHexNeedRefresh) = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SaveBufferCommand() {
  HEX_BUFFER_IMAGE &B = Hb();
  if (B.BufferType == BufferTypeDisk || B.BufferType == BufferTypeMemory) {
    if (!B.Modified) {
      return EFI_SUCCESS;
    }
    EditorAnswer Answer;
    EFI_STATUS Status =
        AskChoice(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // No and Cancel mean the same here, since either way the buffer stays open and unsaved.
    if (Answer != EditorAnswer::Yes) {
      return EFI_SUCCESS;
    }
    Status = SaveCurrent();
    if (EFI_ERROR(Status)) {
      SetStatusText(u"BufferSave: Problems Writing");
    }
    return Status;
  }
  PoolBuffer<CHAR16> Prompt(SaveFilePrompt(gHexFile.FileName));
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
  // An empty answer keeps the current name. The name is copied because a further question may
  // follow before the save, and passing it through %s keeps percent signs in it literal.
  PoolBuffer<CHAR16> Target(ConcatFormat(nullptr, u"%s", PromptAnswer()[0] != 0 ? PromptAnswer() : gHexFile.FileName));
  if (!Target) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsUsableFileName(Target.Get())) {
    SetStatusText(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // Names differing only in case count as the same file, which is then saved without an overwrite
  // question; its read-only state is already recorded, so the file is not opened to find out.
  if (SameNameNoCase(Target.Get(), gHexFile.FileName)) {
    if (gHexFile.ReadOnly) {
      SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
  } else {
    ShellFile Existing;
    // This open only probes for the file. A failure is taken as no such file, and the save goes
    // ahead without asking.
    if (!EFI_ERROR(ShellOpenNamedFile(Target.Get(), Existing.Out(), EFI_FILE_MODE_READ, 0))) {
      PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(Existing.Get()));
      // Closed before the question and the save, so the probe's handle is not still open while the
      // same file is written.
      Existing.Close();
      // When the file information cannot be had, the read-only test is skipped and the overwrite
      // question is still asked.
      if (Info && (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
        SetStatusText(u"Access Denied");
        return EFI_SUCCESS;
      }
      EditorAnswer Answer;
      Status = AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Answer != EditorAnswer::Yes) {
        return EFI_SUCCESS;
      }
    }
  }
  Status = SaveHexBuffer(Target.Get(), nullptr, 0, 0, 0, 0, BufferTypeFile);
  // Every save failure is folded into EFI_LOAD_ERROR. A failure for lack of memory therefore does
  // not reach RunHexEditor as EFI_OUT_OF_RESOURCES, which would end the session and lose the
  // buffer.
  return EFI_ERROR(Status) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS HexExitCommand() {
  if (!Hb().Modified) {
    mHexExit = TRUE;
    return EFI_SUCCESS;
  }
  EditorAnswer Answer;
  EFI_STATUS Status = AskChoice(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"YNC", Rows(), Columns(), &Answer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Answer == EditorAnswer::Yes) {
    Status = SaveCurrent();
    // After a failed save mHexExit stays FALSE, so the session normally goes on and the changes
    // can be saved elsewhere.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    mHexExit = TRUE;
  } else if (Answer == EditorAnswer::No) {
    mHexExit = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexOpenFileCommand() {
  UINT32 Previous = Hb().BufferType;
  EFI_STATUS Status = SaveBeforeOpen();
  if (Status == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    Status = AskQuestion(u"File Name to Open: ", 100, Rows(), Columns());
    if (EFI_ERROR(Status)) {
      return ReloadPrevious(Previous);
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
    // The reload comes first because it may set a status text of its own, which would replace the
    // message.
    Status = ReloadPrevious(Previous);
    SetStatusText(u"Invalid File Name");
    return Status;
  }
  // Changed before the read, which is why Previous was taken at the top: the reload after a
  // failure needs the old type.
  Hb().BufferType = BufferTypeFile;
  Status = ReadFileImage(Name.Get(), FALSE);
  if (EFI_ERROR(Status)) {
    // Copies the reader's message, since the reload may overwrite the status text; it is put back
    // afterwards. If the copy fails, whatever the reload left is shown.
    PoolBuffer<CHAR16> Message(ConcatFormat(nullptr, u"%s", StatusText()));
    ReloadPrevious(Previous);
    if (Message) {
      SetStatusText(Message.Get());
    }
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenDiskCommand() {
  UINT32 Previous = Hb().BufferType;
  EFI_STATUS Status = SaveBeforeOpen();
  if (Status == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    Status = AskQuestion(u"Block Device to Open: ", 100, Rows(), Columns());
    // ESC at any of the three prompts ends the command with the current buffer still loaded,
    // because nothing is read until all the answers are in.
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (PromptAnswer()[0] != 0) {
      break;
    }
  }
  // The two number prompts that follow reuse PromptAnswer, so the device name needs its own copy.
  PoolBuffer<CHAR16> Device(ConcatFormat(nullptr, u"%s", PromptAnswer()));
  if (!Device) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 First = 0, Count = 0;
  // Block 0 is a valid start, but a count of 0 is asked for again.
  Status = AskHexNumber(u"First Block No.: ", 16, FALSE, &First);
  if (!EFI_ERROR(Status)) {
    Status = AskHexNumber(u"Number of Blocks: ", 8, TRUE, &Count);
  }
  // Serves both number prompts, as the second is skipped when the first fails.
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadDiskImage(Device.Get(), (UINTN)First, (UINTN)Count, FALSE);
  if (EFI_ERROR(Status)) {
    PoolBuffer<CHAR16> Message(ConcatFormat(nullptr, u"%s", StatusText()));
    ReloadPrevious(Previous);
    if (Message) {
      SetStatusText(Message.Get());
    }
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenMemoryCommand() {
  UINT32 Previous = Hb().BufferType;
  EFI_STATUS Status = SaveBeforeOpen();
  if (Status == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Offset = 0, Size = 0;
  Status = AskHexNumber(u"Starting Offset: ", 8, FALSE, &Offset);
  if (!EFI_ERROR(Status)) {
    Status = AskHexNumber(u"Buffer Size: ", 8, TRUE, &Size);
  }
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The last byte must lie below 4 GiB. Offset FFFFFFF0 with size 10 ends at FFFFFFFF and passes;
  // size 11 ends at 100000000 and is refused. Size is never 0 here, so the subtraction does not
  // step below the offset, and the 64-bit sum has room for 8-digit answers.
  if (Offset + Size - 1 >= 0x100000000ULL) {
    SetStatusText(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  Status = ReadMemImage((UINTN)Offset, (UINTN)Size, FALSE);
  if (EFI_ERROR(Status)) {
    // The reload may change the status text, so the error message is set after it.
    ReloadPrevious(Previous);
    SetStatusText(u"Read Device Error!");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexHelpCommand() {
  static constexpr EFI_STRING_ID kRows[] = {61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                                            73, 74, 62, 75, 62, 62, 62, 62, 62, 62, 64};
  ShowEditorHelp(kRows, ARRAY_SIZE(kRows));
  // Must be set before RefreshHexBuffer, so that the rows the help text covered are drawn again in
  // full.
  gHexNeedRefresh = TRUE;
  return RefreshHexBuffer();
}

// The row with the null handler closes the table. Help has no row here and is reached through
// kControlKeys.
constexpr EDITOR_MENU_BINDING kMenuRows[] = {
    {60, 17, GoToOffsetCommand}, {55, 18, SaveBufferCommand},  {10, 19, HexExitCommand},
    {56, 20, SelectStartCommand}, {57, 21, SelectEndCommand},  {58, 22, CutBytesCommand},
    {59, 23, PasteBytesCommand},  {52, 24, HexOpenFileCommand}, {53, 25, OpenDiskCommand},
    {54, 26, OpenMemoryCommand},  {0, 0, nullptr},
};

// The slot is the letter's place in the alphabet, so D is slot 4 and X is slot 24. A shorter list
// still compiles, padded with nullptr at the end, so leaving out one entry would shift every later
// command to the wrong letter. Slots 9 and 13 are also the character codes of Tab and carriage
// return.
constexpr EDITOR_COMMAND kControlKeys[kControlKeyCount] = {
    nullptr,           nullptr, nullptr, nullptr,
    SelectEndCommand,                                     // Ctrl-D
    HexHelpCommand,                                       // Ctrl-E
    nullptr,
    GoToOffsetCommand,                                    // Ctrl-G
    nullptr,
    OpenDiskCommand,                                      // Ctrl-I
    nullptr,           nullptr, nullptr,
    OpenMemoryCommand,                                    // Ctrl-M
    nullptr,
    HexOpenFileCommand,                                   // Ctrl-O
    nullptr,
    HexExitCommand,                                       // Ctrl-Q
    nullptr,
    SaveBufferCommand,                                    // Ctrl-S
    SelectStartCommand,                                   // Ctrl-T
    nullptr,
    PasteBytesCommand,                                    // Ctrl-V
    nullptr,
    CutBytesCommand,                                      // Ctrl-X
    nullptr,           nullptr,
};
static_assert(ARRAY_SIZE(kControlKeys) == kControlKeyCount);

//
// The pointer.
//
// The byte and nibble under a screen column; a gap takes the byte after it,
// on its low nibble.
UINTN PointerByte(UINTN Column, BOOLEAN *High) {
  // A nonzero result means the column lies on a digit, and ColumnToByte has set the nibble.
  UINTN Byte = ColumnToByte(Column, High);
  if (Byte != 0) {
    return Byte;
  }
  *High = FALSE;
  // Needs a column of at least 10, which HandleHexPointer's clamping ensures; a smaller one would
  // wrap around.
  UINTN X = Column - 10;
  // Each byte takes three columns, two digits and a gap, and one more gap splits the row after
  // byte 8. That extra column leads to byte 9, and the columns beyond it are shifted back by one.
  // Column 12 gives 2 / 3 + 2 = byte 2; column 37 gives 27, shifted to 26, and 26 / 3 + 2 = byte
  // 10.
  if (X == 24) {
    return 9;
  }
  X = X > 24 ? X - 1 : X;
  Byte = X / 3 + 2;
  return Byte <= kHexLineBytes ? Byte : kHexLineBytes;
}

VOID HandleHexPointer() {
  EFI_SIMPLE_POINTER_STATE State;
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = gHexEditor.MouseInterface;
  // GetState also fails when nothing changed since the last call. Returning here keeps the button,
  // drag and selection state for the next pass.
  if (EFI_ERROR(Pointer->GetState(Pointer, &State))) {
    return;
  }
  HEX_BUFFER_IMAGE &B = Hb();
  BOOLEAN Moved = State.RelativeMovementX != 0 || State.RelativeMovementY != 0;
  if (Moved) {
    INT32 StepX =
        PointerStep(&gHexEditor.MouseAccumulatorX, State.RelativeMovementX, Columns(), Pointer->Mode->ResolutionX);
    INT32 StepY =
        PointerStep(&gHexEditor.MouseAccumulatorY, State.RelativeMovementY, Rows(), Pointer->Mode->ResolutionY);
    // Signed arithmetic lets a step go below the edge before it is clamped: column 11 with a step
    // of -5 becomes 6 and then 10. The limits keep the pointer on the hex digits and on rows 2 to
    // Rows() - 1.
    INTN Column = (INTN)B.MousePosition.Column + StepX;
    INTN Row = (INTN)B.MousePosition.Row + StepY;
    Column = Column < 10 ? 10 : Column > 57 ? 57 : Column;
    Row = Row < 2 ? 2 : Row > (INTN)Rows() - 1 ? (INTN)Rows() - 1 : Row;
    B.MousePosition = {(UINTN)Row, (UINTN)Column};
  }
  BOOLEAN Down = State.LeftButton;
  if (Down) {
    BOOLEAN High = FALSE;
    UINTN Byte = PointerByte(B.MousePosition.Column, &High);
    // The cursor's buffer row less its screen row is the scroll distance. With the cursor on
    // buffer row 20 shown at screen row 4, a pointer at screen row 6 means buffer row 22. Adding
    // first keeps the unsigned sum from wrapping.
    UINTN Row = B.MousePosition.Row + B.BufferPosition.Row - B.DisplayPosition.Row;
    if (Row > B.NumLines) {
      Row = B.NumLines;
    }
    // The line is looked up by its signed distance from the current line; a null result is treated
    // as an empty line.
    HEX_LINE_RECORD *Line = HexLineAtOffset((INTN)Row - (INTN)B.BufferPosition.Row);
    UINTN Size = Line != nullptr ? Line->Size : 0;
    if (Byte > Size) {
      if (mDragging && Size == 0 && Row > 1) {
        // A drag onto the empty last line ends on the last byte, at the
        // end of the line before.
        Row--;
        Byte = kHexLineBytes;
      } else {
        // A plain click beyond the data goes to the append position, Size + 1, while a drag stays
        // on the last byte, because a selection can only end on a byte that exists.
        Byte = mDragging ? (Size == 0 ? 1 : Size) : Size + 1;
      }
      High = TRUE;
    }
    MoveHexPosition(Row, Byte, High);
    // Snaps the pointer to the cursor's place on the screen, which may differ after the
    // corrections above, so later movement starts from there.
    B.MousePosition = B.DisplayPosition;
  }

  // The selection from the button of this pass and of the previous one.
  UINTN OldStart = gHexEditor.SelectStart, OldEnd = gHexEditor.SelectEnd;
  UINTN Position = HexCursorPosition();
  UINTN Last = HexBufferSize();
  // The cursor may stand one past the last byte; in a 10-byte buffer position 11 becomes 10, so a
  // selection never ends beyond the data.
  if (Position > Last) {
    Position = Last;
  }
  if (Down && !mButtonWasDown) {
    // Taken without the cap. A press at position 11 of a 10-byte buffer gives a start the capped
    // position cannot reach, so the release clears that selection.
    mPressPosition = HexCursorPosition();
    mMovedSincePress = FALSE;
  } else if (Down && mButtonWasDown && Moved && !mDragging) {
    // Only movement with the button held starts a drag, so a simple click leaves an existing
    // selection alone. The end stays 0 until a later pass sets it.
    mDragging = TRUE;
    gHexEditor.SelectStart = mPressPosition;
    gHexEditor.SelectEnd = 0;
  } else if (Down && mDragging) {
    // Selections run forward only: while the pointer is before the start the end is 0, and moving
    // past the start again restores it.
    gHexEditor.SelectEnd = Position >= gHexEditor.SelectStart ? Position : 0;
  } else if (!Down && mButtonWasDown && mDragging) {
    // The cursor did not move in this pass, since the button is up, so Position is where the drag
    // last stood. A drag that ended before its start leaves no selection.
    if (Position < gHexEditor.SelectStart || Last == 0) {
      gHexEditor.SelectStart = gHexEditor.SelectEnd = 0;
    } else {
      gHexEditor.SelectEnd = Position;
    }
    mDragging = FALSE;
  }
  mButtonWasDown = Down;
  if (OldStart != gHexEditor.SelectStart || OldEnd != gHexEditor.SelectEnd) {
    // One row is enough only if both ends stay in their rows. With 16-byte rows an end moving from
    // 18 to 20 stays in the second row, but 16 to 17 crosses over. A position of 0 wraps in the
    // subtraction, which does no harm because the tests against 0 then make the whole condition
    // false.
    BOOLEAN SameLines = (OldStart - 1) / kHexLineBytes == (gHexEditor.SelectStart - 1) / kHexLineBytes &&
                        (OldEnd - 1) / kHexLineBytes == (gHexEditor.SelectEnd - 1) / kHexLineBytes &&
                        OldStart != 0 && OldEnd != 0 && gHexEditor.SelectStart != 0 && gHexEditor.SelectEnd != 0;
    (SameLines ? gHexOnlyLineNeedRefresh : gHexNeedRefresh) = TRUE;
  }
  gHexPointerPass = TRUE;
  gHexMouseNeedRefresh = TRUE;
}

EFI_STATUS RefreshHexEditor() {
  // The loop polls without waiting for an event; this pauses it for 50 microseconds a pass.
  gBS->Stall(50);
  HEX_BUFFER_IMAGE &B = Hb();
  // Comparing the null states first means StrCompare runs only when both names exist.
  BOOLEAN NameChanged = (gHexFile.FileName == nullptr) != (gHexFileBackup.FileName == nullptr) ||
                        (gHexFile.FileName != nullptr && StrCompare(gHexFile.FileName, gHexFileBackup.FileName) != 0);
  BOOLEAN DiskChanged = (gHexDisk.Name == nullptr) != (gHexDiskBackup.Name == nullptr) ||
                        (gHexDisk.Name != nullptr && StrCompare(gHexDisk.Name, gHexDiskBackup.Name) != 0) ||
                        gHexDisk.Offset != gHexDiskBackup.Offset || gHexDisk.Size != gHexDiskBackup.Size;
  BOOLEAN MemChanged = gHexMem.Offset != gHexMemBackup.Offset || gHexMem.Size != gHexMemBackup.Size;
  // The header is redrawn only when something it shows differs from the pass's snapshot, or on the
  // first draw, when there is no earlier picture to compare with.
  if (gHexEditorFirst || B.BufferType != gHexBackup.BufferType || B.Modified != gHexBackup.Modified ||
      gHexFile.ReadOnly != gHexFileBackup.ReadOnly || NameChanged || DiskChanged || MemChanged) {
    RefreshTitle();
    RefreshHexBuffer();
  }
  RefreshStatusLine(Rows(), Columns(), (UINTN)-1, (UINTN)-1, FALSE);
  RefreshHexBuffer();
  if (gHexEditorFirst) {
    RefreshHexBuffer();
    gHexEditorFirst = FALSE;
  }
  return EFI_SUCCESS;
}

// Releases everything the editor set up.
VOID ReleaseHexEditor() {
  // Also called after StartHexEditor stopped halfway, so each release here must cope with a part
  // that was never set up.
  ReleaseEditorHeader();
  ReleaseCommandKeys();
  ReleaseStatusLine();
  ReleasePrompt();
  if (EFI_ERROR(ReleaseHexBuffer())) {
    DEBUG1_PRINT(STRING_TOKEN(STR_HEXEDIT_CLEANUP_BUFFER));
  }
  ReleaseHexImages();
  if (mClipboard.Buffer != nullptr) {
    ReleasePool(mClipboard.Buffer);
  }
  mClipboard = {};
  gHexEditor = {};
}

// Sets up the bars, keys, buffer and sources; the failure's message id, or
// 0 when all is set.
EFI_STRING_ID StartHexEditor() {
  gHexEditor = {};
  gHexEditor.BufferImage = &gHexBuffer;
  gHexEditor.ColorAttributes = (UINT32)Out()->Mode->Attribute;
  // Taken before the editor changes the screen; all layout uses the rows and columns saved here.
  mOriginalConsole = SaveEditorConsole();
  gHexEditor.Columns = mOriginalConsole.Columns;
  gHexEditor.Rows = mOriginalConsole.Rows;
  gHexEditor.MouseInterface = FindEditorPointer();
  // Without a pointer the loop skips HandleHexPointer, which uses the interface without testing
  // it.
  gHexEditor.MouseSupported = gHexEditor.MouseInterface != nullptr;
  mClipboard = {};
  InitPrompt();
  gEditorStatus = {};
  // The first failure returns at once and undoes nothing; the caller's ReleaseHexEditor does the
  // cleanup.
  if (EFI_ERROR(InitEditorHeader(u"UEFI HEXEDIT"))) {
    return STRING_TOKEN(STR_HEXEDIT_INIT_TITLE);
  }
  if (EFI_ERROR(InstallCommandKeys(kMenuRows, kControlKeys))) {
    return STRING_TOKEN(STR_HEXEDIT_INIT_MENU);
  }
  if (EFI_ERROR(InitStatusLine())) {
    return STRING_TOKEN(STR_HEXEDIT_INIT_STATUS);
  }
  if (EFI_ERROR(InitHexBuffer()) || EFI_ERROR(InitHexImages())) {
    return STRING_TOKEN(STR_HEXEDIT_INIT_BUFFER);
  }
  return 0;
}

// What the command line asks for.
struct HexRequest {
  UINT32 Kind;
  CONST CHAR16 *Name;  // the file, or the device
  UINTN Offset;        // the first block, or the address
  UINTN Size;          // blocks, or bytes
};

EFI_STATUS RunHexEditor(CONST HexRequest &Request) {
  Out()->ClearScreen(Out());
  Out()->EnableCursor(Out(), TRUE);
  gHexEditorFirst = TRUE;
  mHexExit = FALSE;
  mLengthWarned = FALSE;
  mButtonWasDown = mDragging = mMovedSincePress = FALSE;
  gHexNeedRefresh = gHexOnlyLineNeedRefresh = gHexMouseNeedRefresh = gHexPointerPass = FALSE;
  gHexBackupSelectStart = gHexEditor.SelectStart;
  gHexBackupSelectEnd = gHexEditor.SelectEnd;
  BackupHexState();
  Hb().BufferType = Request.Kind;
  EFI_STATUS Status = Request.Kind == BufferTypeDisk     ? ReadDiskImage(Request.Name, Request.Offset, Request.Size, FALSE)
                      : Request.Kind == BufferTypeMemory ? ReadMemImage(Request.Offset, Request.Size, FALSE)
                                                         : ReadFileImage(Request.Name, FALSE);
  // A source that cannot be read ends the session before the loop, and HexEditCommand prints the
  // status text left behind.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RefreshHexEditor();
  // Only lack of memory or the exit command ends the loop; other errors are shown in the status
  // line and editing goes on.
  while (Status != EFI_OUT_OF_RESOURCES && !mHexExit) {
    gHexPointerPass = FALSE;
    gHexBackupSelectStart = gHexEditor.SelectStart;
    gHexBackupSelectEnd = gHexEditor.SelectEnd;
    BackupHexState();
    if (gHexEditor.MouseSupported) {
      HandleHexPointer();
    }
    EFI_INPUT_KEY Key;
    // ReadKeyStroke returns at once when no key is waiting, so a pass without a key still redraws
    // after pointer movement.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      // A key may change any byte: its rows are drawn whole, even in a pass
      // that also saw the pointer.
      gHexPointerPass = FALSE;
      gHexMouseNeedRefresh = TRUE;
      gEditorStatus.NeedRefresh = TRUE;
      // Control keys are tried first. Scan codes below F1 cover plain characters, whose code is 0,
      // and the cursor keys; codes above F12, such as ESC, are reported as unknown.
      if (DispatchControlKey(&Key) == EFI_SUCCESS) {
        Status = EFI_SUCCESS;
      } else if (Key.ScanCode < SCAN_F1) {
        Status = HandleHexKey(&Key);
      } else if (Key.ScanCode <= SCAN_F12) {
        Status = DispatchFunctionKey(&Key);
      } else {
        SetStatusText(u"Unknown Command");
        gHexMouseNeedRefresh = FALSE;
        Status = EFI_SUCCESS;
      }
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusText()[0] == 0) {
        SetStatusText(u"Disk Error. Try Again");
      }
    }
    // A disk or memory buffer is written back with its own length.
    UINT32 Kind = Hb().BufferType;
    // The length is checked only if the type is the same as at the start of the pass. One block of
    // 512 bytes grown to 513 warns once, then stays quiet until the length is right again.
    if ((Kind == BufferTypeDisk || Kind == BufferTypeMemory) && Kind == gHexBackup.BufferType) {
      if (HexBufferSize() != ExpectedLength()) {
        if (!mLengthWarned) {
          SetStatusText(u"Disk/Mem Buffer Length should not be changed");
          mLengthWarned = TRUE;
        }
      } else {
        mLengthWarned = FALSE;
      }
    } else {
      mLengthWarned = FALSE;
    }
    RefreshHexEditor();
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI HexEditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static constexpr SHELL_OPTION_ROW kOptions[] = {
      {u"-f", OptFlag}, {u"-d", OptFlag}, {u"-m", OptFlag}, {nullptr, OptEnd}};
  static constexpr CONST CHAR16 *kCommand = u"hexedit";
  Debug1Options Options;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The form decides how many positionals it takes, the command word among
  // them.
  auto Count = [&Options](UINTN Wanted, BOOLEAN Exact) -> BOOLEAN {
    UINTN Have = Options.Count();
    // Only the exact forms insist on a minimum. Without an option the name may be missing, leaving
    // just the command word.
    if (Exact && Have < Wanted) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
      return FALSE;
    }
    if (Have > Wanted) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
      return FALSE;
    }
    return TRUE;
  };
  HexRequest Request = {BufferTypeFile, nullptr, 0, 0};
  // Owns the generated name. It is declared at this level so that Request.Name stays valid until
  // the editor has finished.
  PoolBuffer<CHAR16> NewName;
  BOOLEAN NoCurrentDirectory = ShellQueryCurDir(nullptr) == nullptr;
  // The options are tested in the order -d, -f, -m; if several are given, the first match decides
  // and the others are ignored.
  if (Options.Has(u"-d")) {
    if (!Count(4, TRUE)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request = {BufferTypeDisk, Options.Positional(1), ShellAutoStrToUintn(Options.Positional(2)),
               ShellAutoStrToUintn(Options.Positional(3))};
    // The converter's all-ones result is taken as a number that could not be read.
    if (Request.Offset == (UINTN)-1 || Request.Size == (UINTN)-1) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
  } else if (Options.Has(u"-f")) {
    if (!Count(2, TRUE)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request.Name = Options.Positional(1);
  } else if (Options.Has(u"-m")) {
    if (!Count(3, TRUE)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request = {BufferTypeMemory, nullptr, ShellAutoStrToUintn(Options.Positional(1)),
               ShellAutoStrToUintn(Options.Positional(2))};
  } else {
    if (!Count(2, FALSE)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request.Name = Options.Positional(1);
    if (Request.Name == nullptr) {
      if (NoCurrentDirectory) {
        DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), kCommand);
        return SHELL_NOT_FOUND;
      }
      NewName.Reset(DefaultNewFileName(u"bin"));
      if (!NewName) {
        DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
        return SHELL_OUT_OF_RESOURCES;
      }
      Request.Name = NewName.Get();
    }
  }
  // Checked before StartHexEditor touches the console, so these messages appear on the ordinary
  // shell screen. Disk and memory sources need no current directory.
  if (Request.Kind == BufferTypeFile) {
    if (!IsUsableFileName(Request.Name)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Request.Name);
      return SHELL_INVALID_PARAMETER;
    }
    if (NoCurrentDirectory) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), kCommand);
      return SHELL_INVALID_PARAMETER;
    }
  }

  EFI_STATUS Status;
  EFI_STRING_ID Failure = StartHexEditor();
  if (Failure != 0) {
    DEBUG1_PRINT(Failure);
    Out()->ClearScreen(Out());
    Out()->EnableCursor(Out(), TRUE);
    DEBUG1_PRINT(STRING_TOKEN(STR_HEXEDIT_INIT_FAILED));
    Status = EFI_LOAD_ERROR;
  } else {
    Status = RunHexEditor(Request);
  }
  PoolBuffer<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES) {
    // The text must be copied before ReleaseHexEditor releases the status line, and it is printed
    // only once the original console is back.
    Message.Reset(EscapePercent(StatusText(), MAX_UINTN));
  }
  ReleaseHexEditor();
  RestoreEditorConsole(mOriginalConsole);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
  } else if (EFI_ERROR(Status)) {
    if (Message && Message.Get()[0] != 0) {
      ShellPrintFormatAt(-1, -1, u"%s\r\n", Message.Get());
    } else {
      DEBUG1_PRINT(STRING_TOKEN(STR_HEXEDIT_UNKNOWN_ERROR));
    }
  }
  // Every failure of the session gives the same shell status; the printed message is what tells
  // them apart.
  return Status == EFI_SUCCESS ? SHELL_SUCCESS : SHELL_UNSUPPORTED;
}
