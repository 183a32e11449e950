// The level-3 library's start-up and end: its string package, its commands
// and the alias cat in the registry; the opening all its commands share.
#include "UefiShellLevel3CommandsLib.h"

#include "Help.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_HII_HANDLE gShellLevel3HiiHandle = nullptr;

// 4344558D-4EF9-4725-B1E4-3376E8D6974F
constinit const EFI_GUID gShellLevel3HiiGuid = {
    0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

EFIAPI CONST CHAR16 *Level3ManFileName() { return u"ShellCommands"; }

namespace {

// The commands in registration order.
constexpr SHELL_COMMAND_ROW kCommands[] = {
    {u"type", TypeCommand, 39, 3, TRUE},   {u"touch", TouchCommand, 38, 3, TRUE},
    {u"ver", VerCommand, 40, 3, TRUE},     {u"alias", AliasCommand, 33, 3, TRUE},
    {u"cls", ClsCommand, 34, 3, TRUE},     {u"echo", EchoCommand, 35, 3, FALSE},
    {u"pause", PauseCommand, 37, 3, TRUE}, {u"getmtc", GetMtcCommand, 36, 3, TRUE},
    {u"help", HelpCommand, 32, 3, TRUE},
};

}  // namespace

// Publishes the string package and registers the commands and the alias; a
// package that cannot be published registers nothing.
EFIAPI EFI_STATUS ShellLevel3CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel3HiiHandle = ShellCommandLibraryStart(
      &gShellLevel3HiiGuid, ImageHandle, UefiShellLevel3CommandsLibStrings, kCommands, Level3ManFileName, u"");
  if (gShellLevel3HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  ShellCommandAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellLevel3CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryEnd(&gShellLevel3HiiHandle);
  return EFI_SUCCESS;
}

SHELL_STATUS Level3Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN NeedCollation,
                                  BOOLEAN AllowNumbers, bool *Done) {
  ShellCommandBind(NeedCollation);
  SHELL_STATUS Result = Open(Table, Command, gShellLevel3HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), AllowNumbers, Done);
  // "-?" never reaches a command: the interpreter turns it into help.
  ASSERT(*Done || !Has(u"-?"));
  return Result;
}

BOOLEAN Level3HasWildcard(CONST CHAR16 *Argument) {
  for (; *Argument != 0; Argument++) {
    if (*Argument == u'*' || *Argument == u'?' || *Argument == u'[') {
      return TRUE;
    }
  }
  return FALSE;
}
