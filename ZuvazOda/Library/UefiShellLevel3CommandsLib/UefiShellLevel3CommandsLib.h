// The level-3 command library: alias, type, echo, pause, ver, cls, touch
// and getmtc (help joins it when it is built), and the alias cat.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "UefiShellLevel3CommandsLibStrings.h"

// The level-3 string package, published by the constructor.
extern EFI_HII_HANDLE gShellLevel3HiiHandle;

// The package list GUID of the level-3 string package.
extern const EFI_GUID gShellLevel3HiiGuid;

// The man-file base name of every level-3 command: "ShellCommands".
EFIAPI CONST CHAR16 *Level3ManFileName();

// TRUE when a file argument holds a wildcard ('*', '?' or '['): a pattern
// that may match nothing, unlike the name of one file.
BOOLEAN Level3HasWildcard(CONST CHAR16 *Argument);

SHELL_STATUS EFIAPI TypeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetMtcCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the level-3 string Id at the cursor with the arguments given.
#define LEVEL3_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellLevel3HiiHandle, ##__VA_ARGS__)

// The option package of one command, freed when it goes out of scope.
class Level3Options {
 public:
  Level3Options() = default;
  Level3Options(const Level3Options &) = delete;
  Level3Options &operator=(const Level3Options &) = delete;
  ~Level3Options() {
    if (Package_ != nullptr) {
      ShellFreeOptionPackage(Package_);
    }
  }
  // Binds the shell library (and the collation protocol when asked) and
  // parses the command's arguments against Table. SHELL_SUCCESS, or the
  // result the command returns at once (*Done set): SHELL_INVALID_PARAMETER
  // after the unknown-flag message, SHELL_SUCCESS after an internal error.
  SHELL_STATUS Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN NeedCollation,
                     BOOLEAN AllowNumbers, bool *Done);
  SHELL_OPTION_PACKAGE *Get() const { return Package_; }
  BOOLEAN Has(CONST CHAR16 *Name) const { return ShellHasOption(Package_, Name); }
  CONST CHAR16 *Positional(UINTN Index) const { return ShellGetPositional(Package_, Index); }
  // The positional count, the command word included.
  UINTN Count() const { return ShellCountPositionals(Package_); }

 private:
  SHELL_OPTION_PACKAGE *Package_ = nullptr;
};
