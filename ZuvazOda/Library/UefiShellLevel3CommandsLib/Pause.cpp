// pause: waits for the operator inside a script; 'q' ends the script.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Asks the operator whether a running script goes on, and refuses to run outside a script.
// Quitting asks the shell to exit the script and returns SHELL_ABORTED; going on returns success.
constexpr SHELL_OPTION_ROW kPauseOptions[] = {{u"-q", OptFlag}, {nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI PauseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The script test comes before option parsing, so the shell protocol has to be attached here
  // first.
  ShellLibAttach();
  if (mShellProtocol == nullptr || !mShellProtocol->BatchIsActive()) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"pause");
    return SHELL_UNSUPPORTED;
  }
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kPauseOptions, u"pause", TRUE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Positional(1) != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"pause");
    return SHELL_INVALID_PARAMETER;
  }
  VOID *Response = nullptr;
  EFI_STATUS Status;
  if (Options.Has(u"-q")) {
    Status = ShellAskUser(PromptQuitContinue, u"", &Response);
  } else {
    Status = ShellAskUserHii(PromptQuitContinue, STRING_TOKEN(STR_PAUSE_PROMPT), gShellLevel3HiiHandle, &Response);
  }
  // A failed prompt or a missing answer counts as quitting. Both are tested before the answer is
  // read through the pointer.
  bool Quit = EFI_ERROR(Status) || Response == nullptr || *static_cast<SHELL_PROMPT_ANSWER *>(Response) == AnswerQuit;
  if (Response != nullptr) {
    // The answer is already reduced to Quit, so its buffer can go before either return.
    ReleasePool(Response);
  }
  if (Quit) {
    ShellCommandRequestExit(TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}
