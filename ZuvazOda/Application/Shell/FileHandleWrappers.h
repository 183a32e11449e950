// The Shell's own file objects: the console's standard input, output and
// error, the NUL file, the in-memory file of a pipe, the environment-variable
// file and the wrapper that converts between UCS-2 and ASCII around a file.
// Each begins with an EFI_FILE_PROTOCOL, so commands use them as files.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>

// The in-memory file. Invariant after any write: ContentSize = Position <=
// BufferSize.
struct SHELL_MEMORY_FILE {
  EFI_FILE_PROTOCOL File;
  VOID *Buffer;
  UINT64 Position;
  UINT64 BufferSize;
  BOOLEAN UnicodeText;
  UINT64 ContentSize;
};

// The file whose content is the value of an environment variable; the
// variable's name follows the record in the same allocation.
struct SHELL_ENV_VAR_FILE {
  EFI_FILE_PROTOCOL File;
};

// A wrapper that converts UCS-2 text to ASCII on its way to Wrapped and
// ASCII to UCS-2 on its way back (UnicodeText FALSE, as the Shell makes it).
struct SHELL_CONVERTING_FILE {
  EFI_FILE_PROTOCOL File;
  BOOLEAN UnicodeText;
  EFI_FILE_PROTOCOL *Wrapped;
};

// The revision of the Shell's own objects.
inline constexpr UINT64 kShellFileRevision = EFI_FILE_PROTOCOL_REVISION;

// The four static objects, never freed.
extern const EFI_FILE_PROTOCOL ShellStdInFile;
extern const EFI_FILE_PROTOCOL ShellStdOutFile;
extern const EFI_FILE_PROTOCOL ShellStdErrFile;
extern const EFI_FILE_PROTOCOL ShellNulFile;

// A static object as a file handle.
inline SHELL_FILE_HANDLE ShellFileHandleOf(const EFI_FILE_PROTOCOL &File) {
  return const_cast<EFI_FILE_PROTOCOL *>(&File);
}

// The console's line editor: the Read member of ShellStdInFile.
EFI_STATUS EFIAPI ShellLineEditor(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// A new converting wrapper around Wrapped, or NULL (NULL Wrapped, or out of
// memory). It presents the first revision of the file protocol only.
SHELL_CONVERTING_FILE *ShellWrapFileInterface(EFI_FILE_PROTOCOL *Wrapped);

// A new environment-variable file for the variable Name, whose Write keeps
// the volatility the variable has now (a variable that does not exist is
// volatile). NULL for a NULL or empty Name, a store error, or no memory.
SHELL_ENV_VAR_FILE *ShellOpenEnvVarFile(const CHAR16 *Name);

// The variable name of an environment-variable file.
const CHAR16 *ShellEnvVarFileName(const SHELL_ENV_VAR_FILE *File);

// A new, empty in-memory file; in UCS-2 mode its buffer starts with the
// byte-order mark, which becomes content with the first write. NULL when
// out of memory.
SHELL_MEMORY_FILE *ShellCreateMemoryFile(BOOLEAN UnicodeText);
