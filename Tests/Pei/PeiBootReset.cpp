// A test PEI module that asks for a reset: a warm one with a status and a
// text through the reset 2 service, then a cold one through the older
// service; when the test variable "PeiBootReset" holds 1, only the older.
// Without the reset PPIs both services come back.
#include "PeiBootProbe.h"

#include <Library/DebugLib.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

constinit const EFI_GUID mVariableGuid = PEI_BOOT_VARIABLE_GUID;
constinit const EFI_GUID mReadOnlyVariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constinit const CHAR16 mResetText[] = u"PeiBootReset";

// The value of the test variable, or 0.
UINT8 WhichReset(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &mReadOnlyVariablePpiGuid, 0, nullptr, (VOID **)&Variables);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "PeiBootReset: no read-only variable PPI: %r\n", Status));
    return 0;
  }
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  Status = Variables->GetVariable(Variables, u"PeiBootReset", &mVariableGuid, nullptr, &Size, &Value);
  DEBUG((DEBUG_INFO, "PeiBootReset: the variable: %r, %d\n", Status, (UINTN)Value));
  return EFI_ERROR(Status) ? 0 : Value;
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  if (WhichReset(PeiServices) != 1) {
    DEBUG((DEBUG_INFO, "PeiBootReset: a warm reset\n"));
    (*PeiServices)->ResetSystem2(EfiResetWarm, EFI_WARN_STALE_DATA, sizeof mResetText, (VOID *)mResetText);
    DEBUG((DEBUG_INFO, "PeiBootReset: the warm reset came back\n"));
  }
  DEBUG((DEBUG_INFO, "PeiBootReset: a cold reset\n"));
  EFI_STATUS Status = (*PeiServices)->ResetSystem(PeiServices);
  DEBUG((DEBUG_INFO, "PeiBootReset: the cold reset came back: 0x%lx\n", Status));
  return EFI_SUCCESS;
}
