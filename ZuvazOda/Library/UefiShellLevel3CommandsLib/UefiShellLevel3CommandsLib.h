// The level-3 command library: alias, type, echo, pause, ver, cls, touch
// and getmtc (help joins it when it is built), and the alias cat.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellCommandOptions.h>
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

// The option package of one command.
class Level3Options : public ShellCommandOptions {
 public:
  // Binds the shell library (and the collation protocol when asked) and
  // parses the command's arguments against Table (ShellCommandOptions::Open).
  SHELL_STATUS Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN NeedCollation,
                     BOOLEAN AllowNumbers, bool *Done);
};
