// The level-2 library's start-up and end: its string package, its commands
// and its aliases in the registry.
#include "UefiShellLevel2CommandsLib.h"

#include "Map.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_HII_HANDLE gShellLevel2HiiHandle = nullptr;

// F95A7CCC-4C55-4426-A7B4-DC8961950BAE
constinit const EFI_GUID gShellLevel2HiiGuid = {
    0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

EFIAPI CONST CHAR16 *Level2ManFileName() { return u"ShellCommands"; }

namespace {

struct Level2Command {
  CONST CHAR16 *Name;
  SHELL_COMMAND_HANDLER Handler;
  UINT32 Level;
  EFI_STRING_ID HelpId;
  BOOLEAN AffectsLastError;
};

// The commands in registration order.
constexpr Level2Command kCommands[] = {
    {u"attrib", AttribCommand, 2, 135, TRUE},
    {u"cd", CdCommand, 2, 136, TRUE},
    {u"cp", CpCommand, 2, 137, TRUE},
    {u"load", LoadCommand, 2, 149, TRUE},
    {u"map", MapCommand, 2, 138, TRUE},
    {u"mkdir", MkDirCommand, 2, 139, TRUE},
    {u"mv", MvCommand, 2, 140, TRUE},
    {u"parse", ParseCommand, 2, 141, TRUE},
    {u"reset", ResetCommand, 2, 142, TRUE},
    {u"rm", RmCommand, 2, 143, TRUE},
    {u"set", SetCommand, 2, 144, FALSE},
    {u"date", DateCommand, 3, 145, TRUE},
    {u"time", TimeCommand, 3, 146, TRUE},
    {u"timezone", TimeZoneCommand, 3, 147, TRUE},
    {u"ls", LsCommand, 2, 148, TRUE},
    {u"vol", VolCommand, 2, 150, TRUE},
};

// The library's start-up aliases: command, alias.
constexpr CONST CHAR16 *kAliases[][2] = {
    {u"rm", u"del"},   {u"ls", u"dir"}, {u"cp", u"copy"}, {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"}, {u"mv", u"move"}, {u"map", u"mount"},
};

}  // namespace

// Publishes the string package and registers the commands and aliases; a
// package that cannot be published registers nothing.
EFIAPI EFI_STATUS ShellLevel2CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel2HiiHandle = PublishHiiPackages(&gShellLevel2HiiGuid, ImageHandle,
                                             UefiShellLevel2CommandsLibStrings, nullptr);
  if (gShellLevel2HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  for (const auto &Command : kCommands) {
    ShellCommandAddBuiltin(Command.Name, Command.Handler, Level2ManFileName, Command.Level, u"",
                           Command.AffectsLastError, gShellLevel2HiiHandle, Command.HelpId);
  }
  for (const auto &Alias : kAliases) {
    ShellCommandAddAlias(Alias[0], Alias[1]);
  }
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellLevel2CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gShellLevel2HiiHandle != nullptr) {
    RemoveHiiPackageList(gShellLevel2HiiHandle);
    gShellLevel2HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS Level2ParseOptions(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                SHELL_OPTION_PACKAGE **Package, BOOLEAN AllowNumbers) {
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellParseCommandOptions(Table, Package, &Problem, TRUE, AllowNumbers);
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PROBLEM), Command, Problem);
    ReleasePool(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  if (EFI_ERROR(Status)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Level2Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN AllowNumbers) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  return Level2ParseOptions(Table, Command, &Package_, AllowNumbers);
}
