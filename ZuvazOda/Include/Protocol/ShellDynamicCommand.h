// A Shell command that another image provides: its name, its handler and
// its help text.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#define EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID \
  { 0x3C7200E9, 0x005F, 0x4EA4, { 0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3 } }

extern const EFI_GUID gEfiShellDynamicCommandProtocolGuid;

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

// Runs the command with the Shell's parameters and protocol.
typedef SHELL_STATUS(EFIAPI *EFI_SHELL_COMMAND_HANDLER)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                        EFI_SYSTEM_TABLE *SystemTable,
                                                        EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                        EFI_SHELL_PROTOCOL *Shell);
// The command's help text in a language (new pool, caller frees), or NULL.
typedef CHAR16 *(EFIAPI *EFI_SHELL_COMMAND_GETHELP)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                    CONST CHAR8 *Language);

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  CONST CHAR16              *CommandName;
  EFI_SHELL_COMMAND_HANDLER Handler;
  EFI_SHELL_COMMAND_GETHELP GetHelp;
};
