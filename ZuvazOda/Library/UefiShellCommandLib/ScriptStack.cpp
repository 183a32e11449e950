// The stack of running scripts, the top being the one that runs now.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

EFIAPI SHELL_SCRIPT_RECORD *ShellCommandCurrentScript() {
  // Asked several times for every line: one look at the stack's top.
  LIST_LINK *Top = GetFirstNode(&mScriptStack);
  if (Top == &mScriptStack) {
    return nullptr;
  }
  return BASE_CR(Top, SHELL_SCRIPT_NODE, Link)->Script;
}

EFIAPI SHELL_SCRIPT_RECORD *ShellCommandPushPopScript(SHELL_SCRIPT_RECORD *Script) {
  if (Script != nullptr) {
    auto *Node = static_cast<SHELL_SCRIPT_NODE *>(AllocateClearedPool(sizeof(SHELL_SCRIPT_NODE)));
    if (Node == nullptr) {
      return nullptr;
    }
    Node->Script = Script;
    InsertListHead(&mScriptStack, &Node->Link);
    return Script;
  }
  if (IsListEmpty(&mScriptStack)) {
    return nullptr;
  }
  auto *Top = BASE_CR(GetFirstNode(&mScriptStack), SHELL_SCRIPT_NODE, Link);
  RemoveListEntry(&Top->Link);
  ShellCommandFreeScript(Top->Script);
  ReleasePool(Top);
  return ShellCommandCurrentScript();
}

EFIAPI VOID ShellCommandFreeScript(SHELL_SCRIPT_RECORD *Script) {
  if (Script == nullptr) {
    return;
  }
  if (Script->Argv != nullptr) {
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      if (Script->Argv[Index] != nullptr) {
        ReleasePool(Script->Argv[Index]);
      }
    }
    ReleasePool(Script->Argv);
  }
  // A record that was never pushed may have lists that were never made.
  if (Script->Lines.ForwardLink != nullptr) {
    while (!IsListEmpty(&Script->Lines)) {
      auto *Line = BASE_CR(GetFirstNode(&Script->Lines), SHELL_SCRIPT_LINE, Link);
      RemoveListEntry(&Line->Link);
      if (Line->Text != nullptr) {
        ReleasePool(Line->Text);
      }
      if (Line->LoopData != nullptr) {
        ReleasePool(Line->LoopData);
      }
      ReleasePool(Line);
    }
  }
  // Loop variables left by a script that ended inside a loop.
  if (Script->ForVariables.ForwardLink != nullptr) {
    while (!IsListEmpty(&Script->ForVariables)) {
      auto *Variable = BASE_CR(GetFirstNode(&Script->ForVariables), SHELL_ALIAS_ENTRY, Link);
      RemoveListEntry(&Variable->Link);
      if (Variable->CommandString != nullptr) {
        ReleasePool(Variable->CommandString);
      }
      if (Variable->Alias != nullptr) {
        ReleasePool(Variable->Alias);
      }
      ReleasePool(Variable);
    }
  }
  if (Script->ScriptName != nullptr) {
    ReleasePool(Script->ScriptName);
  }
  ReleasePool(Script);
}
