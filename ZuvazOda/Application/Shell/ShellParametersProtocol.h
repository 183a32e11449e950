// Cutting a command line into Argc and Argv, and swapping the arguments of
// a parameters instance around one command.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>

// Takes the next argument at *Walker into Argument (Size bytes): blanks
// separate, double quotes group, '^' escapes the character after it (the
// caret is removed); quotes are removed when StripQuotes. *Walker moves to
// the end of the argument. EFI_INVALID_PARAMETER (and *Walker NULL) when
// nothing is left, EFI_NOT_FOUND (and *Walker NULL) for a quote that is
// never closed, EFI_BUFFER_TOO_SMALL when the argument does not fit Size
// (*Walker then moves past it).
EFI_STATUS ShellNextArgument(CHAR16 **Walker, CHAR16 *Argument, UINTN Size, BOOLEAN StripQuotes);

// Splits CmdLine (may be NULL) into a new pool array *Argv of *Argc pool
// strings (with one NULL entry after the last). A NULL or empty line gives 0
// and NULL. EFI_INVALID_PARAMETER for an argument that cannot be taken (an
// unclosed quote), with the arguments taken so far left in *Argv and *Argc
// for the caller to free; EFI_OUT_OF_RESOURCES likewise.
EFI_STATUS ShellSplitArguments(const CHAR16 *CmdLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);

// Frees the first Argc strings of Argv and the array itself (NULL is fine).
VOID ShellFreeArguments(CHAR16 **Argv, UINTN Argc);

// Frees the instance's current arguments and moves *OldArgv and *OldArgc
// into it; *OldArgv becomes NULL and *OldArgc 0. EFI_INVALID_PARAMETER for
// a NULL argument.
EFI_STATUS ShellRestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, CHAR16 ***OldArgv, UINTN *OldArgc);
