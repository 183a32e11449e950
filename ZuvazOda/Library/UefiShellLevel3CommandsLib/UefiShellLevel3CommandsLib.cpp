// The level-3 library's start-up and end: its string package, its commands
// and the alias cat in the registry; the opening all its commands share.
#include "UefiShellLevel3CommandsLib.h"

#include "Help.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_HII_HANDLE gShellLevel3HiiHandle = nullptr;

// 4344558D-4EF9-4725-B1E4-3376E8D6974F
constinit const EFI_GUID gShellLevel3HiiGuid = {
    0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

EFIAPI CONST CHAR16 *Level3ManFileName() { return u"ShellCommands"; }

namespace {

struct Level3Command {
  CONST CHAR16 *Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID HelpId;
  BOOLEAN AffectsLastError;
};

// The commands in registration order.
constexpr Level3Command kCommands[] = {
    {u"type", TypeCommand, 39, TRUE},   {u"touch", TouchCommand, 38, TRUE},
    {u"ver", VerCommand, 40, TRUE},     {u"alias", AliasCommand, 33, TRUE},
    {u"cls", ClsCommand, 34, TRUE},     {u"echo", EchoCommand, 35, FALSE},
    {u"pause", PauseCommand, 37, TRUE}, {u"getmtc", GetMtcCommand, 36, TRUE},
    {u"help", HelpCommand, 32, TRUE},
};

}  // namespace

// Publishes the string package and registers the commands and the alias; a
// package that cannot be published registers nothing.
EFIAPI EFI_STATUS ShellLevel3CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel3HiiHandle = PublishHiiPackages(&gShellLevel3HiiGuid, ImageHandle,
                                             UefiShellLevel3CommandsLibStrings, nullptr);
  if (gShellLevel3HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  for (const auto &Command : kCommands) {
    ShellCommandAddBuiltin(Command.Name, Command.Handler, Level3ManFileName, 3, u"", Command.AffectsLastError,
                           gShellLevel3HiiHandle, Command.HelpId);
  }
  ShellCommandAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellLevel3CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gShellLevel3HiiHandle != nullptr) {
    RemoveHiiPackageList(gShellLevel3HiiHandle);
    gShellLevel3HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS Level3Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN NeedCollation,
                                  BOOLEAN AllowNumbers, bool *Done) {
  *Done = true;
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  if (NeedCollation) {
    Status = ShellCommandLibEnsureCollation();
    ASSERT_EFI_ERROR(Status);
  }
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(Table, &Package_, &Problem, TRUE, AllowNumbers);
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PROBLEM), Command, Problem);
    ReleasePool(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  if (EFI_ERROR(Status) || Package_ == nullptr) {
    ASSERT(FALSE);
    return SHELL_SUCCESS;
  }
  // "-?" never reaches a command: the interpreter turns it into help.
  ASSERT(!ShellHasOption(Package_, u"-?"));
  *Done = false;
  return SHELL_SUCCESS;
}

BOOLEAN Level3HasWildcard(CONST CHAR16 *Argument) {
  for (; *Argument != 0; Argument++) {
    if (*Argument == u'*' || *Argument == u'?' || *Argument == u'[') {
      return TRUE;
    }
  }
  return FALSE;
}
