// The entry points of the Shell's start-up, prompt loop, command-line
// dispatch, scripts and image execution.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/DevicePath.h>
#include <Uefi/UefiHii.h>

// ShellInfoObject, its SHELL_INFO type, the start settings and the buffer
// list operations are declared in ShellInfo.h (defined in ShellCore).
#include "ShellInfo.h"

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

// The three stages of ShellAppMain after its screen is cleared. Start-up up
// to the start-up file or script (the first failure is returned); the run of
// the file named on the command line, or else of startup.nsh (its status);
// the tear-down of every start-up step that took place.
EFI_STATUS ShellStartUp(EFI_HANDLE ImageHandle);
EFI_STATUS ShellRunStartupFile();
VOID ShellTearDown(EFI_HANDLE ImageHandle);

// Recomputes a table header's CRC32 after the Shell changed the table.
VOID ShellRecomputeTableCrc(EFI_TABLE_HEADER *Header);

// --- Command lines ----------------------------------------------------------

// Runs one command line (not changed; the work is done on copies).
// CommandStatus, when not NULL, receives a built-in's or an image's code.
EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, UINT64 *CommandStatus);
// The same for a pool copy of a line that the caller made and hands over:
// it is worked on and freed here.
EFI_STATUS ShellRunOwnedCommandLine(CHAR16 *Text, UINT64 *CommandStatus);

// How Word resolves: built-in or dynamic command, file-system change, script,
// image, or nothing.
SHELL_COMMAND_KIND ShellClassifyCommand(const CHAR16 *Word);

// TRUE when Word is one of the words that only a script may run (for, endfor,
// if, else, endif, goto), ignoring case.
BOOLEAN ShellWordNeedsScript(const CHAR16 *Word);

// Stores Code as "0x%Lx" in "debuglasterror" and "lasterror" (volatile).
// Always EFI_SUCCESS.
EFI_STATUS ShellStoreLastError(UINT32 Code);

// Whether Text begins with Prefix (Text may be the shorter). A plain compare
// that reads no further than Prefix, where a string compare would measure
// the rest of Text at every place it is tried.
inline BOOLEAN ShellStartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (; *Prefix != 0; Text++, Prefix++) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

// --- Scripts and images -----------------------------------------------------

// Runs the script at ScriptPath with the arguments in CmdLine, its %0..%9
// taken from a split of CmdLine. The script's status. Opened, when not
// NULL, is ScriptPath already open for reading; the run closes it.
EFI_STATUS ShellExecuteScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL *ParamProtocol, SHELL_FILE_HANDLE Opened = nullptr);

// The scripts running now, in this Shell and in the Shells around it.
UINTN ShellRunningScripts();

// The most images that may run at once, started by this Shell and by the
// Shells around it (a nested Shell is one). Each nests the command-line path
// and a Shell's start once more: about 1.1 KiB of the firmware image's stack
// and the firmware's own start of the image (2.8 KiB a level in all under
// the host platform), on top of the 32 scripts and 64 pipes the Shells may
// run between them, within the 128 KiB UEFI promises an application.
inline constexpr UINTN kShellMaxNestedImages = 8;

// The protocol a Shell installs on the handle of an image it starts, beside
// its parameters: a SHELL_NESTING with what the Shell and those around it
// hold running, the new image included. A Shell started so takes it as its
// ShellNestingAround.
extern const EFI_GUID gShellNestingGuid;

// Takes what the Shell that started ImageHandle holds running into
// ShellNestingAround (zero when no Shell started it), and removes the
// record from the handle.
VOID ShellTakeNesting(EFI_HANDLE ImageHandle);

// Loads and starts the image at DevicePath with CommandLine as its load
// options and arguments, under Environment ("name=value" strings ending in
// NULL) when that is given. The status of loading and setting up, never the
// image's own; *StartImageStatus (when not NULL) receives what StartImage
// returned. With kShellMaxNestedImages images running already, nothing is
// loaded and the result is EFI_OUT_OF_RESOURCES.
EFI_STATUS ShellRunImage(EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                         const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartImageStatus);

// The Execute member of EFI_SHELL_PROTOCOL: runs CommandLine in a nested
// Shell (nesting on) or in the running one, under Environment when given.
// *StatusCode (when not NULL) receives the command's status.
EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode);
