// The tftp library's start-up and end: its string package and the command
// in the registry, under the profile "tftp".
#include "UefiShellTftpCommandLib.h"

#include <Library/HiiLib.h>

EFI_HII_HANDLE gShellTftpHiiHandle = nullptr;

// 738A9314-82C1-4592-8FF7-C1BDF1B20ED4
constinit const EFI_GUID gShellTftpHiiGuid = {
    0x738A9314, 0x82C1, 0x4592, {0x8F, 0xF7, 0xC1, 0xBD, 0xF1, 0xB2, 0x0E, 0xD4}};

EFIAPI CONST CHAR16 *TftpManFileName() { return u"ShellCommand"; }

// Publishes the string package and registers the command; a package that
// cannot be published registers nothing.
EFIAPI EFI_STATUS ShellTftpCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellTftpHiiHandle = PublishHiiPackages(&gShellTftpHiiGuid, ImageHandle, UefiShellTftpCommandLibStrings, nullptr);
  if (gShellTftpHiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  ShellCommandAddBuiltin(u"tftp", TftpCommand, TftpManFileName, 0, u"tftp", TRUE, gShellTftpHiiHandle,
                         STRING_TOKEN(STR_GET_HELP_TFTP));
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellTftpCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gShellTftpHiiHandle != nullptr) {
    RemoveHiiPackageList(gShellTftpHiiHandle);
    gShellTftpHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
