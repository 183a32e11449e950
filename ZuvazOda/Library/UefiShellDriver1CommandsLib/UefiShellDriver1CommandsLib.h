// The Driver1 command library: the driver-model commands connect,
// disconnect, reconnect, devices, drivers, devtree, dh, openinfo, unload,
// drvdiag and drvcfg, with their one string package and what they share:
// the opening of every handler, handle arguments and the language option.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/HandleParsingLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellCommandOptions.h>
#include <Library/ShellLib.h>

#include "UefiShellDriver1CommandsLibStrings.h"

// The Driver1 string package, published by the constructor.
extern EFI_HII_HANDLE gShellDriver1HiiHandle;

// The package list GUID of the Driver1 string package.
extern const EFI_GUID gShellDriver1HiiGuid;

// The manual file of every Driver1 command: "Driver1Commands".
EFIAPI CONST CHAR16 *Driver1ManFileName();

SHELL_STATUS EFIAPI ConnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevTreeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpenInfoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvDiagCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvCfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the Driver1 string Id at the cursor with the arguments given.
#define DRIVER1_PRINT(Id, ...) \
  ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellDriver1HiiHandle, ##__VA_ARGS__)

// The option package of one command.
class Driver1Options : public ShellCommandOptions {
 public:
  // The opening every handler shares: binds the shell library and the
  // collation protocol and parses the arguments against Table, with page
  // break. An unknown flag is reported with Command's name (*Done set,
  // SHELL_INVALID_PARAMETER returned). Any other failure is left to the
  // command: *ParseStatus holds it and the package is empty.
  SHELL_STATUS Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_STATUS *ParseStatus, bool *Done);
  // Whether Name was given without its value; if so it says so, with
  // Command's name.
  bool ValueMissing(CONST CHAR16 *Name, CONST CHAR16 *Command) const;
};

// What a handle argument turned out to be.
enum class HandleArgument { Absent, NotANumber, NoSuchHandle, Found };

// Reads Text as a hexadecimal handle number and finds its handle.
HandleArgument ReadHandleArgument(CONST CHAR16 *Text, EFI_HANDLE *Handle, UINT64 *Number);

// The ASCII copy of a "-l" value (pool, caller frees); NULL for NULL or when
// out of memory.
CHAR8 *AsciiLanguageOf(CONST CHAR16 *Value);

// A NULL-terminated pool list of the one handle; NULL when out of memory.
EFI_HANDLE *OneHandleList(EFI_HANDLE Handle);

// Maps a firmware status to the result of disconnect, unload and drvdiag.
SHELL_STATUS ShellStatusOfDriverCall(EFI_STATUS Status);

// Whether Handle carries Protocol (a test open with the Shell as agent).
BOOLEAN HandleHas(EFI_HANDLE Handle, CONST EFI_GUID *Protocol);

// GetDeviceName of the Shell protocol with Flags in Language; NULL when the
// device has no name (the caller frees the name).
CHAR16 *DeviceNameOf(EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CONST CHAR8 *Language);
