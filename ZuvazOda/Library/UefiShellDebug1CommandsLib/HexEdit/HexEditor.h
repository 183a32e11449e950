// The hex editor behind hexedit: its state, the buffer of bytes in lines of
// 16 (cursor, window, selection, editing keys, drawing), the three sources
// it reads and writes (a file, blocks of a device, a memory range) and the
// editor loop with its commands.
#pragma once

#include "../EditorBars.h"

#include <Library/DebugLib.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimplePointer.h>

// "eell": the signature of a line record.
constexpr UINTN kHexLineSignature = 0x6C6C6565;
constexpr UINTN kHexLineBytes = 16;

// Where the bytes come from.
enum : UINT32 { BufferTypeDisk = 3, BufferTypeMemory = 4, BufferTypeFile = 5 };

struct HEX_LINE_RECORD {
  UINTN Signature;
  UINT8 Buffer[kHexLineBytes];
  UINTN Size;  // bytes used, 0 to 16
  LIST_LINK Link;
};

struct HEX_POSITION {
  UINTN Row;
  UINTN Column;
};

struct HEX_FILE_IMAGE {
  CHAR16 *FileName;
  UINTN Size;
  BOOLEAN ReadOnly;
};

struct HEX_DISK_IMAGE {
  CHAR16 *Name;  // the device's map name
  UINTN BlockSize;
  UINTN Size;    // blocks
  UINTN Offset;  // the first block
};

struct HEX_MEM_IMAGE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *IoFncs;
  UINTN Offset;  // the first address
  UINTN Size;    // bytes
};

struct HEX_BUFFER_IMAGE {
  LIST_LINK *ListHead;
  HEX_LINE_RECORD *Lines;
  UINTN NumLines;
  HEX_LINE_RECORD *CurrentLine;
  HEX_POSITION DisplayPosition;  // the cursor's screen cell
  HEX_POSITION MousePosition;    // the pointer's screen cell
  HEX_POSITION BufferPosition;   // the cursor's line and byte, 1-based
  UINTN LowVisibleRow;           // the line shown on screen row 2
  BOOLEAN HighBits;              // the cursor is on the high nibble
  BOOLEAN Modified;
  UINT32 BufferType;
  HEX_FILE_IMAGE *FileImage;
  HEX_DISK_IMAGE *DiskImage;
  HEX_MEM_IMAGE *MemImage;
};

struct HEX_EDITOR_STATE {
  HEX_BUFFER_IMAGE *BufferImage;
  UINT32 ColorAttributes;
  UINTN Rows;
  UINTN Columns;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *MouseInterface;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
  UINTN SelectStart;  // 1-based byte positions, 0 when unset
  UINTN SelectEnd;
};

extern HEX_EDITOR_STATE gHexEditor;
extern HEX_BUFFER_IMAGE gHexBuffer;
extern HEX_FILE_IMAGE gHexFile;
extern HEX_DISK_IMAGE gHexDisk;
extern HEX_MEM_IMAGE gHexMem;
// The visible state and the source of the previous pass of the loop.
extern HEX_BUFFER_IMAGE gHexBackup;
extern HEX_FILE_IMAGE gHexFileBackup;
extern HEX_DISK_IMAGE gHexDiskBackup;
extern HEX_MEM_IMAGE gHexMemBackup;
extern BOOLEAN gHexNeedRefresh, gHexOnlyLineNeedRefresh, gHexMouseNeedRefresh, gHexEditorFirst, gHexPointerPass;
// The selection of the previous pass.
extern UINTN gHexBackupSelectStart, gHexBackupSelectEnd;

inline HEX_LINE_RECORD *HexLineOfLink(LIST_LINK *Link) {
  return CR(Link, HEX_LINE_RECORD, Link, kHexLineSignature);
}

//
// The buffer.
//
EFI_STATUS InitHexBuffer();
EFI_STATUS ReleaseHexBuffer();
HEX_LINE_RECORD *CreateHexLine();
EFI_STATUS BytesToList(CONST UINT8 *Bytes, UINTN Count);
EFI_STATUS ListToBytes(UINT8 *Bytes, UINTN Room);
UINTN HexBufferSize();
VOID FreeHexLines();
VOID MoveHexPosition(UINTN NewRow, UINTN NewByte, BOOLEAN HighNibble);
EFI_STATUS DeleteHexBytes(UINTN Position, UINTN Count, UINT8 *Out);
// Inserts Count bytes before the 0-based Position; the cursor stays on its
// byte.
EFI_STATUS InsertHexBytes(UINTN Position, CONST UINT8 *Bytes, UINTN Count);
EFI_STATUS HandleHexKey(CONST EFI_INPUT_KEY *Key);
UINTN ColumnToByte(UINTN ScreenColumn, BOOLEAN *HighNibble);
BOOLEAN IsInSelection(UINTN ScreenRow, UINTN ScreenColumn);
EFI_STATUS RefreshHexBuffer();
VOID DrawHexMouseCell();
VOID RestoreHexCursor();
VOID BackupHexState();
HEX_LINE_RECORD *HexLineAtOffset(INTN Offset);
// The 1-based byte position of the cursor.
inline UINTN HexCursorPosition() {
  return (gHexBuffer.BufferPosition.Row - 1) * kHexLineBytes + gHexBuffer.BufferPosition.Column;
}
// The screen column of a byte's high digit (1-based).
inline UINTN HexByteColumn(UINTN Byte) { return Byte <= 8 ? 3 * Byte + 7 : 3 * Byte + 8; }

//
// The sources.
//
EFI_STATUS InitHexImages();
VOID ReleaseHexImages();
EFI_STATUS ReadHexBuffer(CONST CHAR16 *FileName, CONST CHAR16 *DiskName, UINTN DiskOffset, UINTN DiskSize,
                         UINTN MemOffset, UINTN MemSize, UINT32 Kind, BOOLEAN Recover);
EFI_STATUS SaveHexBuffer(CONST CHAR16 *FileName, CONST CHAR16 *DiskName, UINTN DiskOffset, UINTN DiskSize,
                         UINTN MemOffset, UINTN MemSize, UINT32 Kind);
EFI_STATUS ReadFileImage(CONST CHAR16 *Name, BOOLEAN Recover);
EFI_STATUS ReadDiskImage(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Count, BOOLEAN Recover);
EFI_STATUS ReadMemImage(UINTN Address, UINTN Size, BOOLEAN Recover);
EFI_STATUS SetFileImageName(CONST CHAR16 *Name);
