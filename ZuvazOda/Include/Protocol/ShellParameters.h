// The parameters of a command or application that the Shell runs: its
// argument vector and its three standard file handles.
#pragma once

#include <Uefi.h>

#define EFI_SHELL_PARAMETERS_PROTOCOL_GUID \
  { 0x752F3136, 0x4E16, 0x4FDC, { 0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA } }

extern const EFI_GUID gEfiShellParametersProtocolGuid;

typedef VOID *SHELL_FILE_HANDLE;

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16            **Argv;
  UINTN             Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};

static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 5 * sizeof(VOID *), "five members");
