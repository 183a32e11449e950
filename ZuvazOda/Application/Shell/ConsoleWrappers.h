// Console output that goes to a file and console input that comes from a
// file: the substitutes that redirection swaps into the system table.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>

// A text output protocol whose text is written to FileHandle.
struct SHELL_TEXT_OUT_ON_FILE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  SHELL_FILE_HANDLE FileHandle;                      // not owned
  EFI_HANDLE ProtocolHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut;  // the replaced one, not owned
};

// A text input protocol whose keys are read from FileHandle.
struct SHELL_TEXT_IN_ON_FILE {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
  SHELL_FILE_HANDLE FileHandle;  // not owned
  EFI_HANDLE ProtocolHandle;
  UINT64 RemainingBytes;
};

// TRUE while redirected input is ASCII: each key is one byte of the file.
extern BOOLEAN InputIsAscii;

// A text output protocol over FileHandle, installed on a new handle
// (*HandleLocation); its mode is a copy of ConsoleTextOut's. NULL for a NULL
// file or location, or when memory or the installation fails.
SHELL_TEXT_OUT_ON_FILE *ShellTextOutToFile(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                           EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut);

// Uninstalls and frees it (the file stays open); the uninstall status. A
// record that cannot be uninstalled is kept, since it is still in use.
EFI_STATUS ShellTextOutRemove(SHELL_TEXT_OUT_ON_FILE *TextOut);

// A text input protocol over FileHandle from its current position,
// installed on a new handle (*HandleLocation). NULL for NULL arguments or
// when memory, the event or the installation fails.
SHELL_TEXT_IN_ON_FILE *ShellTextInFromFile(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation);

// Closes its event, uninstalls and frees it (the file stays open); the
// CloseEvent error when there is one, else the uninstall status.
EFI_STATUS ShellTextInRemove(SHELL_TEXT_IN_ON_FILE *TextIn);
