// goto, shift, exit and stall.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The row with a null name and OptEnd closes an option table, so a table without options still
// needs it.
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kExitOptions[] = {{u"/b", OptFlag}, {nullptr, OptEnd}};

// The command's one positional argument; NULL when there are none or more
// than one, after the message that says which (with Command).
CONST CHAR16 *OnlyArgument(const ShellCommandOptions &Package, CONST CHAR16 *Command) {
  if (Package.Positional(2) != nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), Command);
    return nullptr;
  }
  CONST CHAR16 *Argument = Package.Positional(1);
  if (Argument == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), Command);
  }
  return Argument;
}

}  // namespace

// Turns the name into the ":name" form in which labels stand in a script and moves the current
// line there. When the label is not found the script stays on the goto line, whose number the
// message gives.
SHELL_STATUS EFIAPI GotoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"Goto");
    return SHELL_UNSUPPORTED;
  }
  ShellCommandOptions Package;
  bool Done = false;
  SHELL_STATUS Result =
      Package.Open(kNoOptions, u"goto", gShellLevel1HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), FALSE, &Done);
  if (Done) {
    return Result;
  }
  CONST CHAR16 *Name = OnlyArgument(Package, u"goto");
  if (Name == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // One more character for the colon. The name "end" has a StrSize of 8 bytes, so Size is 10: room
  // for ":end" and its terminator.
  UINTN Size = StrSize(Name) + sizeof(CHAR16);
  PoolPointer<CHAR16> Label(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
  if (!Label) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Label.Get()[0] = u':';
  // The copy starts after the colon, so its capacity is one character less than the buffer, 4 for
  // "end".
  StrCopyS(Label.Get() + 1, Size / sizeof(CHAR16) - 1, Name);
  // The search runs to the end of the script and then wraps round to the lines before the goto. A
  // label inside a for block that opens during the walk is passed over. The label line itself
  // becomes current.
  if (!ScriptMoveToTag(ScriptDirection::Next, u"endfor", u"for", Label.Get(), Script, FALSE, FALSE, TRUE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), Label.Get(), u"Goto", ScriptCurrentLineNumber(Script));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ShiftCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"shift");
    return SHELL_UNSUPPORTED;
  }
  // At least one argument must remain after the shift, so a single one is not removed.
  if (Script->Argc < 2) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"shift");
    return SHELL_UNSUPPORTED;
  }
  // The array owns its strings. The first is released before the move overwrites the only pointer
  // to it.
  if (Script->Argv[0] != nullptr) {
    ReleasePool(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; Index++) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  // After the move the last string is held twice. Clearing the old slot leaves it one owner: a, b,
  // c with Argc 3 becomes b, c, NULL with Argc 2.
  Script->Argv[Script->Argc - 1] = nullptr;
  Script->Argc--;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ExitCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  ShellCommandOptions Package;
  bool Done = false;
  SHELL_STATUS Result =
      Package.Open(kExitOptions, u"exit", gShellLevel1HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), FALSE, &Done);
  // Done means that Open has already settled the outcome, and Result is then the command's status.
  if (Done) {
    return Result;
  }
  // Without an argument the exit code is 0. A code that cannot be read returns before the request,
  // so nothing is ended.
  UINT64 Code = 0;
  CONST CHAR16 *CodeText = Package.Positional(1);
  if (CodeText != nullptr && EFI_ERROR(ShellParseNumber(CodeText, &Code, FALSE, FALSE))) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"exit", CodeText);
    return SHELL_INVALID_PARAMETER;
  }
  // "/b" counts only while a script runs; elsewhere the request is the same as for a plain exit.
  BOOLEAN ScriptOnly = ShellCommandCurrentScript() != nullptr && Package.Has(u"/b");
  ShellCommandRequestExit(ScriptOnly, Code);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI StallCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  ShellCommandOptions Package;
  bool Done = false;
  SHELL_STATUS Result =
      Package.Open(kNoOptions, u"stall", gShellLevel1HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), FALSE, &Done);
  if (Done) {
    return Result;
  }
  CONST CHAR16 *Text = OnlyArgument(Package, u"stall");
  if (Text == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Microseconds = 0;
  if (EFI_ERROR(ShellParseNumber(Text, &Microseconds, FALSE, FALSE))) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"stall", Text);
    return SHELL_INVALID_PARAMETER;
  }
  // The boot service counts in microseconds, so "stall 1000000" waits one second. The call returns
  // only when the time is over.
  if (EFI_ERROR(gBS->Stall((UINTN)Microseconds))) {
    LEVEL1_PRINT(STRING_TOKEN(STR_STALL_FAILED), u"stall");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
