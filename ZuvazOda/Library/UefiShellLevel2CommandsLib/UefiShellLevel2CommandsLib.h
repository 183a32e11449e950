// The level-2 command library: environment variables (set), standard-format
// parsing (parse), machine reset (reset), mappings (map), the file and
// directory commands (cp, mv, rm, mkdir, cd, attrib, vol, ls) and the clock
// (date, time, timezone), with the library's start-up aliases.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellCommandOptions.h>
#include <Library/ShellLib.h>

#include "UefiShellLevel2CommandsLibStrings.h"

// The level-2 string package, published by the constructor.
extern EFI_HII_HANDLE gShellLevel2HiiHandle;

// The package list GUID of the level-2 string package.
extern const EFI_GUID gShellLevel2HiiGuid;

// The man-file base name of every level-2 command: "ShellCommands".
EFIAPI CONST CHAR16 *Level2ManFileName();

SHELL_STATUS EFIAPI SetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AttribCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkDirCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DateCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeZoneCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the level-2 string Id at the cursor with the arguments given.
#define LEVEL2_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellLevel2HiiHandle, ##__VA_ARGS__)

// Parses the command's arguments against Table (with AllowNumbers, a
// negative number is a value, not a flag); an unknown flag is reported with
// Command's name. SHELL_SUCCESS with *Package set, else the result the
// command returns.
SHELL_STATUS Level2ParseOptions(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                SHELL_OPTION_PACKAGE **Package, BOOLEAN AllowNumbers = FALSE);

// The option package of one command.
class Level2Options : public ShellCommandOptions {
 public:
  // The start of a command: binds the shell library, makes sure the
  // collation protocol is located, and parses the arguments into this
  // package (Level2ParseOptions).
  SHELL_STATUS Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN AllowNumbers = FALSE);
};
