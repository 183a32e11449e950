// The network1 library's start-up and end: its string package and the
// commands ping and ifconfig in the registry, under the profile "network1".
#include "UefiShellNetwork1CommandsLib.h"

#include <Library/HiiLib.h>

EFI_HII_HANDLE gShellNetwork1HiiHandle = nullptr;

// F3D301BB-F4A5-45A8-B0B7-FA999C6237AE
constinit const EFI_GUID gShellNetwork1HiiGuid = {
    0xF3D301BB, 0xF4A5, 0x45A8, {0xB0, 0xB7, 0xFA, 0x99, 0x9C, 0x62, 0x37, 0xAE}};

EFIAPI CONST CHAR16 *Network1ManFileName() { return u"ShellCommands"; }

// Publishes the string package and registers the commands; a package that
// cannot be published registers nothing.
EFIAPI EFI_STATUS ShellNetwork1CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellNetwork1HiiHandle =
      PublishHiiPackages(&gShellNetwork1HiiGuid, ImageHandle, UefiShellNetwork1CommandsLibStrings, nullptr);
  if (gShellNetwork1HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  ShellCommandAddBuiltin(u"ping", PingCommand, Network1ManFileName, 0, u"network1", TRUE, gShellNetwork1HiiHandle,
                         STRING_TOKEN(STR_GET_HELP_PING));
  ShellCommandAddBuiltin(u"ifconfig", IfConfigCommand, Network1ManFileName, 0, u"network1", TRUE,
                         gShellNetwork1HiiHandle, STRING_TOKEN(STR_GET_HELP_IFCONFIG));
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellNetwork1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gShellNetwork1HiiHandle != nullptr) {
    RemoveHiiPackageList(gShellNetwork1HiiHandle);
    gShellNetwork1HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
