// The help command of the level-3 library.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>

// help [cmd|pattern|special] [-usage] [-verbose|-v] [-section name] [-b]:
// SHELL_SUCCESS, SHELL_INVALID_PARAMETER or SHELL_NOT_FOUND.
SHELL_STATUS EFIAPI HelpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Inserts Name into the sorted name list *List of *Size bytes (names back
// to back, each NUL-terminated), before the first name that collates
// greater, so equal names stay in their order. A NULL or empty name, or no
// memory to grow the list, changes nothing.
VOID HelpListInsertName(CHAR16 **List, UINTN *Size, const CHAR16 *Name);

// Prints the sections Sections (NULL: the whole page) of Name's manual
// page, its trailing line ends and blanks removed; in list mode as one
// line "name - text". GetHelpText's error, or EFI_NOT_FOUND for no text.
EFI_STATUS HelpShowOneCommand(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN ListMode);
