// Fuzzes a command line's road before it runs: comments cut, expansion with
// variables, aliases and a running script's loop variable, then the split
// into arguments with and without quotes. The line is the input's bytes,
// each one character, up to a NUL. Checks: the sanitizers, and that every
// split argument is a terminated text no longer than the expanded line.
#include "FuzzPlatform.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdlib>
#include <string>

#include "../CommandLineExpansion.h"
#include "../ShellParametersProtocol.h"
#include "../ShellProtocol.h"

namespace {

SHELL_STATUS EFIAPI NoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

CHAR16 *PoolCopy(const std::u16string &Text) {
  return (CHAR16 *)AllocatePoolCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str());
}

fuzz::Platform *Start() {
  auto *Platform = new fuzz::Platform();
  EfiShellSetEnv(u"path", u"fs0:\\efi\\tools", TRUE);
  EfiShellSetEnv(u"a", u"%b%", TRUE);
  EfiShellSetEnv(u"b", u"^%x %y% \"q", TRUE);
  EfiShellSetEnv(u"long", std::u16string(300, u'w').c_str(), TRUE);
  EfiShellSetAlias(u"ls -l", u"ll", TRUE, TRUE);
  EfiShellSetAlias(u"echo \"%a%\" -?", u"q", TRUE, TRUE);
  ShellCommandAddBuiltin(u"ls", NoCommand, nullptr, 0, u"", FALSE, nullptr, 0);
  ShellCommandAddBuiltin(u"echo", NoCommand, nullptr, 0, u"", FALSE, nullptr, 0);
  auto *Script = (SHELL_SCRIPT_RECORD *)AllocateClearedPool(sizeof(SHELL_SCRIPT_RECORD));
  InitListHead(&Script->Lines);
  InitListHead(&Script->ForVariables);
  auto *Variable = (SHELL_ALIAS_ENTRY *)AllocateClearedPool(sizeof(SHELL_ALIAS_ENTRY));
  Variable->Alias = PoolCopy(u"%i");
  Variable->CommandString = PoolCopy(u"v^");
  InsertListTail(&Script->ForVariables, &Variable->Link);
  ShellCommandPushPopScript(Script);
  ShellEndCommandBuffers(nullptr);
  return Platform;
}

void CheckSplit(const CHAR16 *Line, BOOLEAN StripQuotes) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  ShellSplitArguments(Line, StripQuotes, &Argv, &Argc);
  UINTN Length = StrLen(Line);
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] == nullptr || StrLen(Argv[Index]) > Length) {
      std::abort();
    }
  }
  if (Argv != nullptr && Argv[Argc] != nullptr) {
    std::abort();
  }
  ShellFreeArguments(Argv, Argc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = Start();
  (void)Platform;
  std::u16string Text;
  for (size_t Index = 0; Index < Size && Data[Index] != 0; Index++) {
    Text.push_back(static_cast<char16_t>(Data[Index]));
  }
  CHAR16 *Line = PoolCopy(Text);
  ShellStripComment(Line);
  CheckSplit(Line, TRUE);

  CHAR16 *Removed = PoolCopy(Text);
  ShellRemoveUnreplacedReferences(Removed);
  if (StrLen(Removed) > Text.size()) {
    std::abort();
  }
  ReleasePool(Removed);

  if (!EFI_ERROR(ShellExpandCommandLine(&Line))) {
    CheckSplit(Line, TRUE);
    CheckSplit(Line, FALSE);
    // Arguments one by one into a buffer that is too small for some.
    CHAR16 Small[8];
    for (CHAR16 *Walker = Line; Walker != nullptr && *Walker != 0;) {
      ShellNextArgument(&Walker, Small, sizeof(Small), TRUE);
    }
  }
  if (Line != nullptr) {
    ReleasePool(Line);
  }
  ShellEndCommandBuffers(nullptr);
  return 0;
}
