// The tftp command library: the one command tftp and its string package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "UefiShellTftpCommandLibStrings.h"

// The tftp string package, published by the constructor.
extern EFI_HII_HANDLE gShellTftpHiiHandle;

// The manual file of tftp: "ShellCommand".
EFIAPI CONST CHAR16 *TftpManFileName();

SHELL_STATUS EFIAPI TftpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the tftp string Id at the cursor with the arguments given.
#define TFTP_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellTftpHiiHandle, ##__VA_ARGS__)
