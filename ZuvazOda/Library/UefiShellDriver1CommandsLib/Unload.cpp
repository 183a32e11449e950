// unload: unloads a driver image after a confirmation.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Turns one handle number into a call of the firmware's UnloadImage. The flag -n skips the
// question, and -v or -verbose first prints what the handle's loaded image protocol says. One
// Status carries the outcome of the prompt and then of the unload, and ShellStatusOfDriverCall
// maps it to the command's result.
constexpr SHELL_OPTION_ROW kUnloadOptions[] = {
    {u"-n", OptFlag}, {u"-v", OptFlag}, {u"-verbose", OptFlag}, {nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI UnloadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kUnloadOptions, u"unload", &ParseStatus, &Done);
  if (Done) {
    return Result;
  }
  if (!Options.Parsed()) {
    // A parse failure goes through the same mapping, so EFI_OUT_OF_RESOURCES ends as
    // SHELL_NOT_FOUND.
    return ShellStatusOfDriverCall(ParseStatus);
  }
  if (Options.Count() > 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() < 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Argument = Options.Positional(1);
  EFI_HANDLE Handle;
  UINT64 Number;
  if (ReadHandleArgument(Argument, &Handle, &Number) != HandleArgument::Found) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"unload", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Has(u"-v") || Options.Has(u"-verbose")) {
    PoolPointer<CHAR16> Dump(DescribeProtocolOnHandle(Handle, &gEfiLoadedImageProtocolGuid, TRUE));
    if (Dump) {
      ShellPrintFormatAt(-1, -1, u"%s", Dump.Get());
    }
  }
  // The handle is shown by its number, as every other Driver1 command
  // shows handles and as the user typed it.
  EFI_STATUS Status = EFI_SUCCESS;
  bool Unload = Options.Has(u"-n");
  if (!Unload) {
    DRIVER1_PRINT(STRING_TOKEN(STR_UNLOAD_CONF), (UINTN)Number);
    VOID *Response = nullptr;
    Status = ShellAskUser(PromptYesNo, u"", &Response);
    // A failed prompt, a missing response or any answer but yes leaves the image loaded.
    Unload = !EFI_ERROR(Status) && Response != nullptr && *static_cast<SHELL_PROMPT_ANSWER *>(Response) == AnswerYes;
    // The response is freed whatever the status was.
    if (Response != nullptr) {
      ReleasePool(Response);
    }
  }
  if (Unload) {
    Status = gBS->UnloadImage(Handle);
    DRIVER1_PRINT(STRING_TOKEN(STR_HANDLE_RESULT), u"Unload", (UINTN)Number, Status);
  }
  // After a plain "no" Status is still the prompt's success, so declining returns SHELL_SUCCESS.
  return ShellStatusOfDriverCall(Status);
}
