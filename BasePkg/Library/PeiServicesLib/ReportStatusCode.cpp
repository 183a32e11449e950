// Status codes of a PEI module, through the ReportStatusCode service.
#include <Library/BaseMemoryLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>

// The extended data of a module's progress codes: its 8-byte file handle.
constinit const EFI_GUID gPeiStatusCodeModuleDataGuid = {
    0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}};

EFIAPI BOOLEAN DebugCodeReportingEnabled() { return TRUE; }
EFIAPI BOOLEAN ErrorCodeReportingEnabled() { return TRUE; }
EFIAPI BOOLEAN ProgressCodeReportingEnabled() { return TRUE; }

namespace {

BOOLEAN ReportingEnabled(EFI_STATUS_CODE_TYPE Type) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return ProgressCodeReportingEnabled();
    case EFI_ERROR_CODE:
      return ErrorCodeReportingEnabled();
    case EFI_DEBUG_CODE:
      return DebugCodeReportingEnabled();
    default:
      return FALSE;
  }
}

}  // namespace

EFIAPI EFI_STATUS ForwardStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  EFI_STATUS Status = (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, CallerId, Data);
  // No status code PPI yet: the code is dropped, which is not the caller's
  // failure.
  return Status == EFI_NOT_AVAILABLE_YET ? EFI_SUCCESS : Status;
}

EFIAPI EFI_STATUS ReportPeimStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (!ReportingEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }
  return ForwardStatusCode(Type, Value, &gImageFileGuid, nullptr);
}

EFIAPI EFI_STATUS ReportStatusCodeWithDataPei(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                              UINT64 Data) {
  if (!ProgressCodeReportingEnabled()) {
    return EFI_UNSUPPORTED;
  }
  // The data follows the 20-byte header directly.
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT8 Data[sizeof(UINT64)];
  } Record = {{sizeof(EFI_STATUS_CODE_DATA), sizeof(UINT64), gPeiStatusCodeModuleDataGuid}, {}};
  static_assert(sizeof(Record) == 28);
  CopyBytes(Record.Data, &Data, sizeof Data);
  return ForwardStatusCode(Type, Value, &gImageFileGuid, &Record.Header);
}
