// The text editor behind edit: its state, the file buffer (lines, cursor,
// window, reading and saving) and the editor loop with its commands.
#pragma once

#include "../EditorBars.h"

#include <Library/DebugLib.h>
#include <Protocol/SimplePointer.h>

// "eell": the signature of a line record.
constexpr UINTN kEditorLineSignature = 0x6C6C6565;

// How a line ended in the file.
enum : UINT32 { LineEndNone = 0, LineEndLf = 1, LineEndCr = 2, LineEndCrLf = 3, LineEndLfCr = 4 };
// How the file is stored.
enum : UINT32 { FileTypeNone = 0, FileTypeAscii = 1, FileTypeUcs2 = 2 };

struct EDITOR_LINE_RECORD {
  UINTN Signature;
  CHAR16 *Buffer;   // the text, terminated, without its line ending
  UINTN Size;       // characters in the line
  UINTN TotalSize;  // characters Buffer holds without its terminator
  UINT32 Type;      // the line's ending
  LIST_LINK Link;
};

struct EDITOR_POSITION {
  UINTN Row;
  UINTN Column;
};

struct TEXT_FILE_BUFFER {
  CHAR16 *FileName;
  UINT32 FileType;
  LIST_LINK *ListHead;
  EDITOR_LINE_RECORD *Lines;
  UINTN NumLines;
  EDITOR_POSITION DisplayPosition;  // the cursor on screen (rows 2 to Rows - 1)
  EDITOR_POSITION FilePosition;     // the cursor in the text, 1-based
  EDITOR_POSITION MousePosition;    // the pointer cell on screen
  EDITOR_POSITION LowVisibleRange;  // the text shown at row 2, column 1
  BOOLEAN FileModified;
  BOOLEAN ModeInsert;
  BOOLEAN ReadOnly;
  EDITOR_LINE_RECORD *CurrentLine;
};

struct TEXT_EDITOR_STATE {
  TEXT_FILE_BUFFER *FileBuffer;
  UINT32 ColorAttributes;
  UINTN Rows;
  UINTN Columns;
  EDITOR_LINE_RECORD *CutLine;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *MouseInterface;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
};

extern TEXT_EDITOR_STATE gTextEditor;
extern TEXT_FILE_BUFFER gFileBuffer;
// The visible state of the previous pass of the loop.
extern TEXT_FILE_BUFFER gFileBufferBackup;
extern BOOLEAN gTextNeedRefresh, gOnlyLineNeedRefresh, gMouseNeedRefresh, gMouseEventSeen, gEditorFirst;

// The line record of a list link.
inline EDITOR_LINE_RECORD *LineOfLink(LIST_LINK *Link) {
  return CR(Link, EDITOR_LINE_RECORD, Link, kEditorLineSignature);
}

//
// The file buffer.
//
// The buffer of a new file with an empty list (FileName the first free
// "NewFile<n>.txt"); the failure of setting it up.
EFI_STATUS InitFileBuffer();
// Frees the name, the lines, the list head and the backup's name.
EFI_STATUS ReleaseFileBuffer();
EDITOR_LINE_RECORD *CreateLine();
EDITOR_LINE_RECORD *StepLinesBack(UINTN Count, EDITOR_LINE_RECORD *Line, LIST_LINK *ListHead);
EDITOR_LINE_RECORD *StepLinesForward(UINTN Count, EDITOR_LINE_RECORD *Line, LIST_LINK *ListHead);
EDITOR_LINE_RECORD *LineAtOffset(INTN Offset);
VOID MoveTextPosition(UINTN NewRow, UINTN NewColumn);
VOID MoveRight();
VOID MoveLeft();
EFI_STATUS JoinLines(EDITOR_LINE_RECORD *Dest, EDITOR_LINE_RECORD *Src);
VOID DeleteCharAt(EDITOR_LINE_RECORD *Line, UINTN Position);
// Grows Line's text to hold at least Size characters.
EFI_STATUS GrowLine(EDITOR_LINE_RECORD *Line, UINTN Size);
// Unlinks and frees a line (not counted off NumLines).
VOID FreeLine(EDITOR_LINE_RECORD *Line);
EFI_STATUS SetBufferFileName(CONST CHAR16 *Name);
VOID FreeAllLines();
EFI_STATUS ReadTextFile(CONST CHAR16 *Name, BOOLEAN Recover);
EFI_STATUS SaveTextFile(CONST CHAR16 *Name);
EFI_STATUS SearchForward(CONST CHAR16 *Text, UINTN Offset);
EFI_STATUS RefreshText();
VOID PrintTextLine(EDITOR_LINE_RECORD *Line, UINTN Row);
VOID DrawTextMouseCell();
VOID RestoreTextCursor();
VOID BackupTextState();
