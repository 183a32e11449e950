// Redirection of a command's standard streams to and from files and
// environment variables, and pipes between commands.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi/UefiHii.h>

struct SHELL_TEXT_IN_ON_FILE;
struct SHELL_TEXT_OUT_ON_FILE;

// One running pipe, on ShellInfoObject.SplitList (innermost first). The
// record and its streams belong to ShellRunPipe.
struct SPLIT_LIST {
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;  // where the left side writes
  SHELL_FILE_HANDLE SplitStdIn;   // where the side being run reads
};

// What ShellSetupRedirection changed: the system table's consoles and the
// parameters instance's streams before it, and the substitutes it
// installed in the system table.
struct SHELL_REDIRECTION_SAVED {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StandardErrorHandle;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErrFile;
  SHELL_TEXT_IN_ON_FILE *TextIn;
  SHELL_TEXT_OUT_ON_FILE *TextOut;
  SHELL_TEXT_OUT_ON_FILE *TextErr;
};

// The Shell's messages of redirection and pipes (their fixed ids in the
// Shell's string package).
inline constexpr EFI_STRING_ID kShellStringNotRecognized = 8;  // "...is not recognized as an internal..."
inline constexpr EFI_STRING_ID kShellStringInvalidPipe = 13;   // "Invalid use of pipe (%B|%N).\r\n"
inline constexpr EFI_STRING_ID kShellStringCannotRedirect = 14;  // "Unable to redirect file.\r\n"
inline constexpr EFI_STRING_ID kShellStringRedundantRedirect = 15;  // "Redundant redirection specified.\r\n"

// Applies the redirection of Line (after expansion) to Parameters and the
// system table, and cuts Line before its first redirection token. *Saved
// receives what ShellRestoreRedirection puts back, also on failure.
// Failures are reported here: EFI_NOT_FOUND (a token given twice) with
// "Redundant redirection specified.", any other error with "Unable to
// redirect file.".
EFI_STATUS ShellSetupRedirection(CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                 SHELL_REDIRECTION_SAVED *Saved);

// Puts back what ShellSetupRedirection changed, closing the files it
// opened except the streams of Split (the innermost pipe, or NULL).
VOID ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_REDIRECTION_SAVED *Saved,
                             SPLIT_LIST *Split);

// The most pipes that may run at once: the bars of a line together with
// the pipes already running around it (a side that runs a script, or a side
// whose second expansion brings in bars, and those of the Shells that
// started this one). Each pipe nests the command-line path once more, about
// 770 bytes of stack in the firmware image, and UEFI promises an
// application no more than 128 KiB.
inline constexpr UINTN kShellMaxRunningPipes = 64;

// The pipes running now, in this Shell and in the Shells around it.
UINTN ShellRunningPipes();

// The innermost running pipe, or NULL.
SPLIT_LIST *ShellInnermostSplit();

// TRUE when Line holds a '|' that no '^' escapes and no pair of double
// quotes encloses.
BOOLEAN ShellLineHasPipe(const CHAR16 *Line);

// Runs a command line that holds a pipe (after expansion): every side but
// the last must name a command, then the sides run with the left side's
// output as the right side's input. A line whose bars would make more than
// kShellMaxRunningPipes pipes run at once runs nothing and gives
// EFI_OUT_OF_RESOURCES. A failure also prints "Invalid use of pipe".
EFI_STATUS ShellRunPipedLine(const CHAR16 *Line);

// Runs the left side of Line's first pipe into a memory file and then the
// right side from it. StdIn: what the left side reads (an outer pipe's
// stream) or NULL; StdOut must be NULL. The status of the last side run.
EFI_STATUS ShellRunPipe(const CHAR16 *Line, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut);

// The name a redirection token is followed by, cut in place: the text in
// double quotes, or the word after leading blanks. NULL for NULL or empty.
CHAR16 *ShellTakeRedirectFileName(CHAR16 *Text);

// As ShellTakeRedirectFileName, for a variable name that may also be
// written between percent signs.
CHAR16 *ShellTakeRedirectVarName(CHAR16 *Text);

// Whether the file Name begins with the UCS-2 byte-order mark: success,
// EFI_BUFFER_TOO_SMALL when it does not (or is shorter), or the open's
// error.
EFI_STATUS ShellFileIsUcs2(const CHAR16 *Name);

// Writes the UCS-2 byte-order mark to Handle.
EFI_STATUS ShellWriteByteOrderMark(SHELL_FILE_HANDLE Handle);
