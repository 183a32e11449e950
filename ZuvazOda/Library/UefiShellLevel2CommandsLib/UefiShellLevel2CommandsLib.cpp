// The level-2 library's start-up and end: its string package, its commands
// and its aliases in the registry.
#include "UefiShellLevel2CommandsLib.h"

#include "Map.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Connects the commands to the shell and gives them a shared way to parse their arguments. The
// constructor publishes the strings and registers the commands, then the aliases; the destructor
// undoes the publishing. This handle is the shared state: LEVEL2_PRINT and both parsing functions
// use it to find their texts, so the constructor has to run before any command does.
EFI_HII_HANDLE gShellLevel2HiiHandle = nullptr;

// F95A7CCC-4C55-4426-A7B4-DC8961950BAE
constinit const EFI_GUID gShellLevel2HiiGuid = {
    0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// Handed to ShellCommandLibraryStart as a callback along with the command table, so its signature
// has to stay as that function expects.
EFIAPI CONST CHAR16 *Level2ManFileName() { return u"ShellCommands"; }

namespace {

// The commands in registration order.
constexpr SHELL_COMMAND_ROW kCommands[] = {
    {u"attrib", AttribCommand, 135, 2, TRUE},
    {u"cd", CdCommand, 136, 2, TRUE},
    {u"cp", CpCommand, 137, 2, TRUE},
    {u"load", LoadCommand, 149, 2, TRUE},
    {u"map", MapCommand, 138, 2, TRUE},
    {u"mkdir", MkDirCommand, 139, 2, TRUE},
    {u"mv", MvCommand, 140, 2, TRUE},
    {u"parse", ParseCommand, 141, 2, TRUE},
    {u"reset", ResetCommand, 142, 2, TRUE},
    {u"rm", RmCommand, 143, 2, TRUE},
    {u"set", SetCommand, 144, 2, FALSE},
    {u"date", DateCommand, 145, 3, TRUE},
    {u"time", TimeCommand, 146, 3, TRUE},
    {u"timezone", TimeZoneCommand, 147, 3, TRUE},
    {u"ls", LsCommand, 148, 2, TRUE},
    {u"vol", VolCommand, 150, 2, TRUE},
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
  gShellLevel2HiiHandle = ShellCommandLibraryStart(
      &gShellLevel2HiiGuid, ImageHandle, UefiShellLevel2CommandsLibStrings, kCommands, Level2ManFileName, u"");
  // Success is returned here as well, so the image that links this library can still start. The
  // aliases are skipped because the commands they stand for were not registered.
  if (gShellLevel2HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  // The command comes first and may carry an argument, as "cd .." does for "cd.."; one command may
  // have several aliases, as mv has "ren" and "move".
  for (const auto &Alias : kAliases) {
    ShellCommandAddAlias(Alias[0], Alias[1]);
  }
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellLevel2CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryEnd(&gShellLevel2HiiHandle);
  return EFI_SUCCESS;
}

namespace {

// Turns a parsing outcome into the status a command returns. Reported means the user has already
// seen a message, so callers return without printing another.
SHELL_STATUS Level2Result(ShellCommandOptions::Parsing Parsing) {
  switch (Parsing) {
    case ShellCommandOptions::Parsing::Parsed:
      return SHELL_SUCCESS;
    case ShellCommandOptions::Parsing::Reported:
      return SHELL_INVALID_PARAMETER;
    // Leaves the switch for the final return, which also serves any value without a case of its
    // own.
    case ShellCommandOptions::Parsing::Failed:
      break;
  }
  return SHELL_OUT_OF_RESOURCES;
}

}  // namespace

// For commands that hold a bare package: on success the caller owns *Package and frees it with
// ShellFreeOptionPackage. Nothing is bound here, so set and reset call ShellLibAttach first.
SHELL_STATUS Level2ParseOptions(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                SHELL_OPTION_PACKAGE **Package, BOOLEAN AllowNumbers) {
  return Level2Result(ShellCommandOptions::ParseInto(Table, Command, gShellLevel2HiiHandle,
                                                     STRING_TOKEN(STR_GEN_PROBLEM), AllowNumbers, Package));
}

SHELL_STATUS Level2Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, BOOLEAN AllowNumbers) {
  // Comes before parsing, and commands such as rm and vol rely on it when they use mShellProtocol
  // right after Parse.
  ShellCommandBind();
  return Level2Result(ShellCommandOptions::Parse(Table, Command, gShellLevel2HiiHandle,
                                                 STRING_TOKEN(STR_GEN_PROBLEM), AllowNumbers));
}
