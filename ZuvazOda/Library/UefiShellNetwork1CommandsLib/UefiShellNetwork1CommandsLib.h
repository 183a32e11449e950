// The network1 command library: ping and ifconfig, with their one string
// package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "UefiShellNetwork1CommandsLibStrings.h"

// The network1 string package, published by the constructor.
extern EFI_HII_HANDLE gShellNetwork1HiiHandle;

// The manual file of both commands: "ShellCommands".
EFIAPI CONST CHAR16 *Network1ManFileName();

SHELL_STATUS EFIAPI PingCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfConfigCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the network1 string Id at the cursor with the arguments given.
#define NETWORK1_PRINT(Id, ...) \
  ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellNetwork1HiiHandle, ##__VA_ARGS__)
