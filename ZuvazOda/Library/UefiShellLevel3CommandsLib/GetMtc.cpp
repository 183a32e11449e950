// getmtc: the next value of the monotonic counter.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/UefiBootServicesTableLib.h>

namespace {

// Prints the next monotonic count from the boot services. Asking for it advances the counter, so
// extra arguments are refused before the call.
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI GetMtcCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, u"getmtc", FALSE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Positional(1) != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
  // A security violation keeps its own result code, while other failures become a device error;
  // neither prints a message here.
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  LEVEL3_PRINT(STRING_TOKEN(STR_GET_MTC_OUTPUT), Count);
  return SHELL_SUCCESS;
}
