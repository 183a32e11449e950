// The debug-1 command library: the variable, memory, disk, serial-port,
// console, file and compression commands of the profile "Debug1", with the
// helpers several of them share, and the alias mem.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandOptions.h>
#include <Library/ShellLib.h>

#include "UefiShellDebug1CommandsLibStrings.h"

// The debug-1 string package, published by the constructor.
extern EFI_HII_HANDLE Debug1HiiHandle;

// The package list GUID of the debug-1 string package.
extern const EFI_GUID gShellDebug1HiiGuid;

// The man-file base name of every debug-1 command: "Debug1Commands".
EFIAPI CONST CHAR16 *Debug1ManFileName();

EFIAPI EFI_STATUS ShellDebug1CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFIAPI EFI_STATUS ShellDebug1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI SetSizeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemMapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiCompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiDecompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadPciRomCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetVarCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SerModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpStoreCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PciCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosViewCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HexEditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the debug-1 string Id at the cursor with the arguments given.
#define DEBUG1_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), Debug1HiiHandle, ##__VA_ARGS__)

// The option package of one command.
class Debug1Options : public ShellCommandOptions {
 public:
  // Binds the shell library and the collation protocol and parses the
  // command's arguments against Table (ShellCommandOptions::Open).
  SHELL_STATUS Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, bool *Done);
};

// A pool buffer freed when it goes out of scope.
template <typename T>
class PoolBuffer {
 public:
  PoolBuffer() = default;
  explicit PoolBuffer(T *Buffer) : Buffer_(Buffer) {}
  PoolBuffer(const PoolBuffer &) = delete;
  PoolBuffer &operator=(const PoolBuffer &) = delete;
  ~PoolBuffer() { Reset(nullptr); }
  void Reset(T *Buffer) {
    if (Buffer_ != nullptr) {
      ReleasePool(Buffer_);
    }
    Buffer_ = Buffer;
  }
  T *Get() const { return Buffer_; }
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = nullptr;
    return Buffer;
  }
  explicit operator bool() const { return Buffer_ != nullptr; }

 private:
  T *Buffer_ = nullptr;
};

//
// Helpers several commands share.
//
// The first "NewFile<n>.<Extension>" that does not exist (new pool, caller
// frees), or NULL when every number is taken.
CHAR16 *DefaultNewFileName(CONST CHAR16 *Extension);
// TRUE when Name may name a file the editors open, save or rename: a last
// component of 1 to 255 characters and none of the characters a file name
// cannot hold.
BOOLEAN IsUsableFileName(CONST CHAR16 *Name);
// Blanks screen row Row (1-based; 0 is taken as 1) over Width columns, one
// fewer on LastRow so that the screen does not scroll.
VOID BlankScreenLine(UINTN Row, UINTN Width, UINTN LastRow);

// The little-endian number of Size bytes (at most 8) at Bytes.
inline UINT64 ReadLe(CONST UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  while (Size-- > 0) {
    Value = Value << 8 | Bytes[Size];
  }
  return Value;
}

// Writes all of Buffer from the start of File and cuts the file after it, so
// that no tail of an older, longer file is left; the first failure.
EFI_STATUS WriteWholeFile(SHELL_FILE_HANDLE File, VOID *Buffer, UINTN Size);
// Reads all of File (from its start) into new pool (caller frees); fails
// for a file too large for memory.
EFI_STATUS ReadWholeFile(SHELL_FILE_HANDLE File, VOID **Buffer, UINTN *Size);

// A number as the commands take it: decimal when the text is a plain
// decimal number, else hexadecimal; FALSE when it is neither.
BOOLEAN ParseAutoNumber(CONST CHAR16 *Text, UINT64 *Value);
