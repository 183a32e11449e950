// The debug-1 library's start-up and end: its string package, its commands
// and the alias mem in the registry; the opening all its commands share and
// the helpers several of them use.
#include "UefiShellDebug1CommandsLib.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BcfgCommandLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

EFI_HII_HANDLE Debug1HiiHandle = nullptr;

// 25F200AA-D3CB-470A-BF51-E7D162D22E6F
constinit const EFI_GUID gShellDebug1HiiGuid = {
    0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

EFIAPI CONST CHAR16 *Debug1ManFileName() { return u"Debug1Commands"; }

namespace {

// The commands in registration order; every one is of level 0, in the
// profile "Debug1", and sets lasterror.
constexpr SHELL_COMMAND_ROW kCommands[] = {
    {u"setsize", SetSizeCommand, 775, 0, TRUE},
    {u"comp", CompCommand, 774, 0, TRUE},
    {u"mode", ModeCommand, 776, 0, TRUE},
    {u"memmap", MemMapCommand, 777, 0, TRUE},
    {u"eficompress", EfiCompressCommand, 778, 0, TRUE},
    {u"efidecompress", EfiDecompressCommand, 779, 0, TRUE},
    {u"dmem", DmemCommand, 780, 0, TRUE},
    {u"loadpcirom", LoadPciRomCommand, 782, 0, TRUE},
    {u"mm", MmCommand, 781, 0, TRUE},
    {u"setvar", SetVarCommand, 783, 0, TRUE},
    {u"sermode", SerModeCommand, 784, 0, TRUE},
    {u"pci", PciCommand, 785, 0, TRUE},
    {u"smbiosview", SmbiosViewCommand, 786, 0, TRUE},
    {u"dmpstore", DmpStoreCommand, 787, 0, TRUE},
    {u"dblk", DblkCommand, 788, 0, TRUE},
    {u"edit", EditCommand, 789, 0, TRUE},
    {u"hexedit", HexEditCommand, 790, 0, TRUE},
};

}  // namespace

// Publishes the string package and registers the commands and the alias; a
// package that cannot be published registers nothing.
EFIAPI EFI_STATUS ShellDebug1CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1HiiHandle = ShellCommandLibraryStart(
      &gShellDebug1HiiGuid, ImageHandle, UefiShellDebug1CommandsLibStrings, kCommands, Debug1ManFileName, u"Debug1");
  if (Debug1HiiHandle == nullptr) {
    // The Shell still starts, without these commands (bcfg then registers
    // under its own profile).
    return EFI_SUCCESS;
  }
  ShellCommandAddAlias(u"dmem", u"mem");
  // bcfg belongs to this profile when its package is not published yet;
  // otherwise its own library registers it under "Install1".
  BcfgCommandSetup(ImageHandle, SystemTable, u"Debug1");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellDebug1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryEnd(&Debug1HiiHandle);
  return EFI_SUCCESS;
}

SHELL_STATUS Debug1Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, bool *Done) {
  ShellCommandBind();
  return Open(Table, Command, Debug1HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), FALSE, Done);
}

CHAR16 *DefaultNewFileName(CONST CHAR16 *Extension) {
  UINT64 Number = 0;
  do {
    CHAR16 *Name = ConcatFormat(nullptr, u"NewFile%Ld.%s", Number, Extension);
    if (Name == nullptr) {
      return nullptr;
    }
    if (ShellPathExists(Name) == EFI_NOT_FOUND) {
      return Name;
    }
    ReleasePool(Name);
  } while (++Number != 0);
  return nullptr;
}

BOOLEAN IsUsableFileName(CONST CHAR16 *Name) {
  UINTN Length = StrLen(Name);
  UINTN Component = 0;
  while (Component < Length && Name[Length - Component - 1] != u'\\' && Name[Length - Component - 1] != u':') {
    Component++;
  }
  if (Component == 0 || Component > 255) {
    return FALSE;
  }
  for (CONST CHAR16 *Each = Name; *Each != 0; Each++) {
    switch (*Each) {
      case u'"':
      case u'*':
      case u'/':
      case u'<':
      case u'>':
      case u'?':
      case u'|':
        return FALSE;
      default:
        if (*Each < 0x20) {
          return FALSE;
        }
    }
  }
  return TRUE;
}

VOID BlankScreenLine(UINTN Row, UINTN Width, UINTN LastRow) {
  constexpr UINTN kLineCharacters = 200;
  CHAR16 Line[kLineCharacters];
  if (Row == 0) {
    Row = 1;
  }
  UINTN Count = Width;
  if (Row == LastRow && Count > 0) {
    Count--;
  }
  // A row wider than the line buffer is blanked in pieces.
  INT32 Column = 0;
  do {
    UINTN Piece = Count < kLineCharacters - 1 ? Count : kLineCharacters - 1;
    for (UINTN Index = 0; Index < Piece; Index++) {
      Line[Index] = u' ';
    }
    Line[Piece] = 0;
    ShellPrintFormatAt(Column, (INT32)(Row - 1), u"%s", Line);
    Column += (INT32)Piece;
    Count -= Piece;
  } while (Count > 0);
}

EFI_STATUS WriteWholeFile(SHELL_FILE_HANDLE File, VOID *Buffer, UINTN Size) {
  EFI_STATUS Status = FileFunctionMap.SetFilePosition(File, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Written = Size;
  Status = ShellFileWrite(File, &Written, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Written != Size) {
    return EFI_DEVICE_ERROR;
  }
  // An older file may be longer than what was written: cut it here.
  PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File));
  if (!Info) {
    return EFI_DEVICE_ERROR;
  }
  if (Info.Get()->FileSize != Size) {
    Info.Get()->FileSize = Size;
    Status = FileFunctionMap.SetFileInfo(File, Info.Get());
  }
  return Status;
}

EFI_STATUS ReadWholeFile(SHELL_FILE_HANDLE File, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellQueryFileSize(File, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FileSize > MAX_UINT32) {
    return EFI_OUT_OF_RESOURCES;
  }
  // One byte more than the file, so that an empty file still has a buffer.
  PoolBuffer<VOID> Data(AllocateClearedPool((UINTN)FileSize + 1));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = FileFunctionMap.SetFilePosition(File, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Read = (UINTN)FileSize;
  Status = ShellFileRead(File, &Read, Data.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Read != FileSize) {
    return EFI_DEVICE_ERROR;
  }
  *Buffer = Data.Release();
  *Size = Read;
  return EFI_SUCCESS;
}

BOOLEAN ParseAutoNumber(CONST CHAR16 *Text, UINT64 *Value) {
  if (Text == nullptr) {
    return FALSE;
  }
  if (ShellParseNumber(Text, Value, FALSE, FALSE) == EFI_SUCCESS) {
    return TRUE;
  }
  return ShellParseNumber(Text, Value, TRUE, FALSE) == EFI_SUCCESS;
}
