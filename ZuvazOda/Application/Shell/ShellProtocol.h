// The Shell's EFI_SHELL_PROTOCOL instance: its members, its installation
// over older instances and their return at exit, and the Ctrl-C and Ctrl-S
// key notifications.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleTextInEx.h>

#include "ShellProtocolFiles.h"
#include "ShellProtocolMaps.h"

// An older EFI_SHELL_PROTOCOL instance that the Shell replaced.
struct SHELL_OLD_INSTANCE {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
};

// The Shell's one protocol instance (ExecutionBreak NULL until installed).
extern EFI_SHELL_PROTOCOL mShellProtocolInstance;

//
// Installation and key notifications.
//
// Creates ExecutionBreak and installs the instance over every older one
// (each kept in OldShellList) or, when there is none, on the Shell's image
// handle; sets NewEfiShellProtocol on success.
EFI_STATUS ShellInstallProtocol();
// Puts every older instance back on its handle (or uninstalls NewShell from
// the image handle when there was none). Always EFI_SUCCESS.
EFI_STATUS ShellRestoreOldShells(EFI_SHELL_PROTOCOL *NewShell);
// The key-notification function: Ctrl-C signals ExecutionBreak, Ctrl-S
// sets HaltOutput.
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData);
// Registers the four Ctrl-C notifications (rows 0-3 of KeyNotifyHandles)
// or the four Ctrl-S ones (rows 4-7) on the console-in handle, each only
// when the one before succeeded. EFI_NOT_FOUND when the console has no
// extended input protocol, EFI_UNSUPPORTED for Ctrl-C without
// ExecutionBreak, else the first refused registration's status.
EFI_STATUS ShellRegisterBreakKeys();
EFI_STATUS ShellRegisterHaltKeys();
// Unregisters every key notification that is registered.
VOID ShellUnregisterKeys();

// Whether SetEnv refuses Name (compared ignoring case).
BOOLEAN ShellEnvNameIsRefused(const CHAR16 *Name);

//
// Environment and aliases.
//
CONST CHAR16 *EFIAPI EfiShellGetEnv(CONST CHAR16 *Name);
CONST CHAR16 *EFIAPI EfiShellGetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI EfiShellSetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
CONST CHAR16 *EFIAPI EfiShellGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI EfiShellSetAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

//
// States.
//
BOOLEAN EFIAPI EfiShellBatchIsActive();
BOOLEAN EFIAPI EfiShellIsRootShell();
VOID EFIAPI EfiShellEnablePageBreak();
VOID EFIAPI EfiShellDisablePageBreak();
BOOLEAN EFIAPI EfiShellGetPageBreak();
