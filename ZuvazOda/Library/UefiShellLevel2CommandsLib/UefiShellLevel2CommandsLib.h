// The level-2 command library: environment variables (set), standard-format
// parsing (parse) and machine reset (reset), with the library's start-up
// aliases; the library's file and mapping commands join it as they are
// built.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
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

// Prints the level-2 string Id at the cursor with the arguments given.
#define LEVEL2_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellLevel2HiiHandle, ##__VA_ARGS__)

// Parses the command's arguments against Table; an unknown flag is reported
// with Command's name. SHELL_SUCCESS with *Package set, else the result the
// command returns.
SHELL_STATUS Level2ParseOptions(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                SHELL_OPTION_PACKAGE **Package);
