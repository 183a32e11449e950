// The Shell's one global record and the entry points of its start-up, prompt
// loop, command-line dispatch, scripts and image execution.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/DevicePath.h>
#include <Uefi/UefiHii.h>
#include <Library/ShellCommandLib.h>  // SHELL_BUFFER_NODE

struct CONSOLE_LOGGER_STATE;  // the console logger that stands in for ConOut
struct SPLIT_LIST;            // one running pipe

// The start-up option bits of SHELL_START_SETTINGS::OptionBits.
enum : UINT16 {
  SHELL_OPTION_STARTUP = 1u << 0,         // "-startup"
  SHELL_OPTION_NO_STARTUP = 1u << 1,      // "-nostartup"
  SHELL_OPTION_NO_CONSOLE_OUT = 1u << 2,  // "-noconsoleout"
  SHELL_OPTION_NO_CONSOLE_IN = 1u << 3,   // "-noconsolein"
  SHELL_OPTION_NO_INTERRUPT = 1u << 4,    // "-nointerrupt"
  SHELL_OPTION_NO_MAP = 1u << 5,          // "-nomap"
  SHELL_OPTION_NO_VERSION = 1u << 6,      // "-noversion"
  SHELL_OPTION_DELAY_GIVEN = 1u << 7,     // "-delay"
  SHELL_OPTION_EXIT = 1u << 8,            // "-exit"
  SHELL_OPTION_NO_NEST = 1u << 9,         // "-nonest"
};

// The options the Shell was started with.
struct SHELL_START_SETTINGS {
  UINT16 OptionBits;   // SHELL_OPTION_* bits; bits 10-15 always 0
  UINTN Delay;         // seconds of the countdown before startup.nsh
  CHAR16 *FileName;    // pool: the file named on the command line, or NULL
  CHAR16 *FileOptions; // pool: the arguments after it, or NULL
};

// How many Ctrl-C and Ctrl-S key notifications the Shell registers.
inline constexpr UINTN kShellKeyNotifyCount = 8;

// The Shell's global state.
struct SHELL_INFO {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;
  BOOLEAN PageBreakEnabled;
  BOOLEAN RootShellInstance;
  SHELL_START_SETTINGS ShellInitSettings;
  LIST_LINK BufferToFreeList;  // of SHELL_BUFFER_NODE
  LIST_LINK CommandHistory;    // of SHELL_BUFFER_NODE
  BOOLEAN InsertMode;
  EFI_HII_HANDLE HiiHandle;
  UINTN LogScreenCount;
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *FileDevicePath;
  CONSOLE_LOGGER_STATE *ConsoleInfo;
  EFI_SHELL_PARAMETERS_PROTOCOL *OldShellParameters;
  LIST_LINK OldShellList;  // of SHELL_OLD_INSTANCE
  LIST_LINK SplitList;     // of SPLIT_LIST, innermost first
  VOID *KeyNotifyHandles[kShellKeyNotifyCount];
  BOOLEAN HaltOutput;
};

// The Shell's global record; zero at load.
extern SHELL_INFO ShellInfoObject;

// The package list GUID of the Shell's own string package.
extern const EFI_GUID gShellStringPackageListGuid;

// How the first word of a command line resolves.
enum SHELL_COMMAND_KIND : UINT32 {
  CommandKindInternal = 0,
  CommandKindScript = 1,
  CommandKindImage = 2,
  CommandKindFileSystemChange = 3,
  CommandKindInvalid = 4,
};

// --- Start-up and prompt loop ---------------------------------------------

// The image entry, between the library constructors and destructors: starts
// the Shell, runs the start-up file or script and the prompt loop, tears it
// all down. The exit command's code when an exit was requested, else the
// status of the last start-up or prompt-loop step.
EFI_STATUS EFIAPI ShellAppMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Records a string that an EFI_SHELL_PROTOCOL member hands out so that it is
// freed after the command. Returns Buffer, or NULL when Buffer is NULL or the
// node cannot be allocated (the buffer is then not recorded).
VOID *ShellRememberBuffer(VOID *Buffer);

// Frees every buffer recorded during the command, then puts back the list
// head saved before it.
VOID ShellEndCommandBuffers(LIST_LINK SavedHead);

// Recomputes a table header's CRC32 after the Shell changed the table.
VOID ShellRecomputeTableCrc(EFI_TABLE_HEADER *Header);

// --- Command lines ----------------------------------------------------------

// Runs one command line (not changed; the work is done on copies).
// CommandStatus, when not NULL, receives a built-in's or an image's code.
EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, UINT64 *CommandStatus);

// How Word resolves: built-in or dynamic command, file-system change, script,
// image, or nothing.
SHELL_COMMAND_KIND ShellClassifyCommand(const CHAR16 *Word);

// TRUE when Word is one of the words that only a script may run (for, endfor,
// if, else, endif, goto), ignoring case.
BOOLEAN ShellWordNeedsScript(const CHAR16 *Word);

// TRUE when the collation protocol finds A and B equal ignoring case.
BOOLEAN ShellNamesEqualNoCase(const CHAR16 *A, const CHAR16 *B);

// Stores Code as "0x%Lx" in "debuglasterror" and "lasterror" (volatile).
// Always EFI_SUCCESS.
EFI_STATUS ShellStoreLastError(UINT32 Code);

// --- Scripts and images -----------------------------------------------------

// Runs the script at ScriptPath with the arguments in CmdLine, its %0..%9
// taken from a split of CmdLine. The script's status.
EFI_STATUS ShellExecuteScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL *ParamProtocol);

// Loads and starts the image at DevicePath with CommandLine as its load
// options and arguments, under Environment ("name=value" strings ending in
// NULL) when that is given. The status of loading and setting up, never the
// image's own; *StartImageStatus (when not NULL) receives what StartImage
// returned.
EFI_STATUS ShellRunImage(EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                         const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartImageStatus);

// The Execute member of EFI_SHELL_PROTOCOL: runs CommandLine in a nested
// Shell (nesting on) or in the running one, under Environment when given.
// *StatusCode (when not NULL) receives the command's status.
EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode);
