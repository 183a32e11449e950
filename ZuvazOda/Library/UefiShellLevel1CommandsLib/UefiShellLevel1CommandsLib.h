// The level-1 command library: the commands that steer scripts (for,
// endfor, if, else, endif, goto, shift, exit, stall), their messages, and
// the walk that moves a running script to a matching keyword or a label.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellCommandOptions.h>
#include <Library/ShellLib.h>

#include "UefiShellLevel1CommandsLibStrings.h"

// The level-1 string package, published by the constructor.
extern EFI_HII_HANDLE gShellLevel1HiiHandle;

// The package list GUID of the level-1 string package.
extern const EFI_GUID gShellLevel1HiiGuid;

// The man-file base name of every level-1 command: "ShellCommands".
EFIAPI CONST CHAR16 *Level1ManFileName();

SHELL_STATUS EFIAPI StallCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ForCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GotoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ShiftCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ExitCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ElseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndIfCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndForCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Which neighbour a script walk steps to.
enum class ScriptDirection { Next, Previous };

// Walks the lines of Script from the one after (or before) its current line
// and finds the line whose first word closes the block the walk starts in
// (IncrementTag words open nested blocks, DecrementTag words close them),
// or, with a Label, the line whose first word is Label outside any block
// opened after the start. WrapAround continues from the first line up to
// the current one. Unless FindOnly, the found line (or with MovePast the
// line after it in Direction; NULL past the end) becomes current. TRUE when
// a line was found.
BOOLEAN ScriptMoveToTag(ScriptDirection Direction, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                        CONST CHAR16 *Label, SHELL_SCRIPT_RECORD *Script, BOOLEAN MovePast, BOOLEAN FindOnly,
                        BOOLEAN WrapAround);

// The line number of Script's current line, 0 when there is none.
UINTN ScriptCurrentLineNumber(CONST SHELL_SCRIPT_RECORD *Script);

// The first word of Text (blanks and tabs before it skipped, ending at the
// first blank) compared with Word ignoring case; TRUE when equal.
BOOLEAN ScriptFirstWordIs(CONST CHAR16 *Text, CONST CHAR16 *Word);

// TRUE when A and B are equal ignoring case (the command library's
// collation protocol).
BOOLEAN Level1NamesEqual(CONST CHAR16 *A, CONST CHAR16 *B);

// The running script's arguments as the Shell handed them to the command.
UINTN Level1Argc();
CHAR16 *Level1Argv(UINTN Index);

// Prints the level-1 string Id at the cursor with the arguments given.
#define LEVEL1_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellLevel1HiiHandle, ##__VA_ARGS__)

// The loop variables of a running script (SHELL_ALIAS_ENTRY records: Alias
// the name with its '%', CommandString the value).
EFI_STATUS ForVariableSet(CONST CHAR16 *Name, CONST CHAR16 *Value, LIST_LINK *List);
BOOLEAN ForVariableExists(CONST CHAR16 *Name, CONST LIST_LINK *List);
BOOLEAN ForVariableRemove(CONST CHAR16 *Name, LIST_LINK *List);

// Whether Text is a loop bound: one optional '-', then a decimal digit
// first, and at most 6 characters before its first blank.
BOOLEAN ForIsNumberText(CONST CHAR16 *Text);
// The value of a loop bound (hexadecimal with "0x"), stopping at a blank;
// (UINTN)-1 when it cannot be read.
UINTN ForReadNumber(CONST CHAR16 *Text);

// Moves the running script past the else or endif of the current if line.
// EFI_NOT_FOUND when there is no script or no such line.
EFI_STATUS ScriptSkipFalseIfBlock();

