// goto, shift, exit and stall.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kExitOptions[] = {{u"/b", OptFlag}, {nullptr, OptEnd}};

// Parses the command's options against Table. SHELL_SUCCESS when parsed;
// an unknown flag is reported (with Command) as SHELL_INVALID_PARAMETER;
// any other parser failure is an internal error after which the command
// ends with success (*Done set).
SHELL_STATUS ParseOptions(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, OptionPackageGuard &Package,
                          bool *Done) {
  *Done = false;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellParseCommandOptions(Table, Package.Out(), &Problem, TRUE, FALSE);
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PROBLEM), Command, Problem);
    ReleasePool(Problem);
    *Done = true;
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  if (EFI_ERROR(Status)) {
    ASSERT(FALSE);
    *Done = true;
    return SHELL_SUCCESS;
  }
  return SHELL_SUCCESS;
}

// The command's one positional argument; NULL when there are none or more
// than one, after the message that says which (with Command).
CONST CHAR16 *OnlyArgument(OptionPackageGuard &Package, CONST CHAR16 *Command) {
  if (ShellGetPositional(Package.Get(), 2) != nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), Command);
    return nullptr;
  }
  CONST CHAR16 *Argument = ShellGetPositional(Package.Get(), 1);
  if (Argument == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), Command);
  }
  return Argument;
}

}  // namespace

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
  OptionPackageGuard Package;
  bool Done = false;
  SHELL_STATUS Result = ParseOptions(kNoOptions, u"goto", Package, &Done);
  if (Done) {
    return Result;
  }
  CONST CHAR16 *Name = OnlyArgument(Package, u"goto");
  if (Name == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = StrSize(Name) + sizeof(CHAR16);
  PoolPointer<CHAR16> Label(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
  if (!Label) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Label.Get()[0] = u':';
  StrCopyS(Label.Get() + 1, Size / sizeof(CHAR16) - 1, Name);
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
  if (Script->Argc < 2) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != nullptr) {
    ReleasePool(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; Index++) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  Script->Argv[Script->Argc - 1] = nullptr;
  Script->Argc--;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ExitCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  OptionPackageGuard Package;
  bool Done = false;
  SHELL_STATUS Result = ParseOptions(kExitOptions, u"exit", Package, &Done);
  if (Done) {
    return Result;
  }
  UINT64 Code = 0;
  CONST CHAR16 *CodeText = ShellGetPositional(Package.Get(), 1);
  if (CodeText != nullptr && EFI_ERROR(ShellParseNumber(CodeText, &Code, FALSE, FALSE))) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"exit", CodeText);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN ScriptOnly = ShellCommandCurrentScript() != nullptr && ShellHasOption(Package.Get(), u"/b");
  ShellCommandRequestExit(ScriptOnly, Code);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI StallCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  OptionPackageGuard Package;
  bool Done = false;
  SHELL_STATUS Result = ParseOptions(kNoOptions, u"stall", Package, &Done);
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
  if (EFI_ERROR(gBS->Stall((UINTN)Microseconds))) {
    LEVEL1_PRINT(STRING_TOKEN(STR_STALL_FAILED), u"stall");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
