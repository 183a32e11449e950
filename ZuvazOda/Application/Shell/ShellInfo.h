// The Shell's one global state record and the buffers its protocol members
// hand out for the length of a command.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// The console logger that stands in for the system table's ConOut.
struct CONSOLE_LOGGER_STATE;

// Bits of SHELL_START_SETTINGS.OptionBits, one per start-up option.
enum SHELL_OPTION_BIT : UINT16 {
  ShellOptionStartup = 1u << 0,       // "-startup"
  ShellOptionNoStartup = 1u << 1,     // "-nostartup"
  ShellOptionNoConsoleOut = 1u << 2,  // "-noconsoleout"
  ShellOptionNoConsoleIn = 1u << 3,   // "-noconsolein"
  ShellOptionNoInterrupt = 1u << 4,   // "-nointerrupt"
  ShellOptionNoMap = 1u << 5,         // "-nomap"
  ShellOptionNoVersion = 1u << 6,     // "-noversion"
  ShellOptionDelayGiven = 1u << 7,    // "-delay"
  ShellOptionExit = 1u << 8,          // "-exit"
  ShellOptionNoNest = 1u << 9,        // "-nonest"
};

// The start-up options.
struct SHELL_START_SETTINGS {
  UINT16 OptionBits;
  UINTN Delay;
  CHAR16 *FileName;
  CHAR16 *FileOptions;
};

// The number of key notifications the Shell registers: four for Ctrl-C,
// four for Ctrl-S.
inline constexpr UINTN kShellKeyNotifyCount = 8;

// The Shell's global state, zero at load.
struct SHELL_INFO {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;
  BOOLEAN PageBreakEnabled;
  BOOLEAN RootShellInstance;
  SHELL_START_SETTINGS ShellInitSettings;
  LIST_LINK BufferToFreeList;  // SHELL_BUFFER_NODE
  LIST_LINK CommandHistory;    // SHELL_BUFFER_NODE
  BOOLEAN InsertMode;
  EFI_HII_HANDLE HiiHandle;
  UINTN LogScreenCount;
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *FileDevicePath;
  CONSOLE_LOGGER_STATE *ConsoleInfo;
  EFI_SHELL_PARAMETERS_PROTOCOL *OldShellParameters;
  LIST_LINK OldShellList;  // SHELL_OLD_INSTANCE
  LIST_LINK SplitList;     // SPLIT_LIST
  VOID *KeyNotifyHandles[kShellKeyNotifyCount];
  // Set from the key-notification context, read by the console logger.
  volatile BOOLEAN HaltOutput;
};

extern SHELL_INFO ShellInfoObject;

// What the Shells around this one hold running: the scripts, pipes and
// images of the Shells that started it, counted when the image that became
// this Shell was started. All of them share one stack, so the bounds on
// scripts, pipes and images count these too. Zero in a Shell that no Shell
// started.
struct SHELL_NESTING {
  UINTN Scripts;
  UINTN Pipes;
  UINTN Images;
};

extern SHELL_NESTING ShellNestingAround;

// Makes an empty list of a head that is still zero (the record at load).
VOID ShellEnsureListHead(LIST_LINK *Head);

// Records Buffer in BufferToFreeList, so that the Shell frees it after the
// command; returns Buffer. NULL for NULL, and NULL (the buffer not
// recorded) when the record cannot be allocated.
VOID *ShellRememberBuffer(VOID *Buffer);

// Frees every buffer recorded in BufferToFreeList, then puts SavedHead (the
// head saved before the command) back.
VOID ShellEndCommandBuffers(const LIST_LINK *SavedHead);

// Whether the collation protocol finds A and B equal ignoring case; FALSE
// for NULL texts or without the protocol.
BOOLEAN ShellNamesEqualNoCase(const CHAR16 *A, const CHAR16 *B);
