// Status codes through the PI status code runtime protocol.
#include <Guid/StatusCodeDataTypeId.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Sends status codes to the PI status code protocol, either bare or with a data record built
// behind a header. The protocol pointer is looked up on first need and kept in this global; while
// it is null, each report of an enabled kind tries the lookup again. A report with data uses pool
// memory when the task priority level allows it and falls back to a limited stack buffer
// otherwise.
EFI_STATUS_CODE_PROTOCOL *mReportStatusCodeLibStatusCodeProtocol = nullptr;

namespace {

// Whether the kind of Type is one this build reports.
BOOLEAN KindEnabled(EFI_STATUS_CODE_TYPE Type) {
  // The mask drops the severity bits, so EFI_ERROR_CODE | EFI_ERROR_MAJOR still counts as an error
  // code.
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return ReportProgressEnabled();
    case EFI_ERROR_CODE:
      return ReportErrorEnabled();
    case EFI_DEBUG_CODE:
      return ReportDebugEnabled();
    default:
      return FALSE;
  }
}

}  // namespace

EFIAPI EFI_STATUS_CODE_PROTOCOL *LocateStatusCodeService() {
  if (gBS == nullptr || gBS->LocateProtocol == nullptr) {
    return nullptr;
  }
  EFI_STATUS_CODE_PROTOCOL *Protocol = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiStatusCodeRuntimeProtocolGuid), nullptr,
                                          (VOID **)&Protocol);
  // A failed lookup stores null, which lets a protocol installed later be found by the next
  // report.
  mReportStatusCodeLibStatusCodeProtocol = EFI_ERROR (Status) ? nullptr : Protocol;
  return mReportStatusCodeLibStatusCodeProtocol;
}

EFIAPI BOOLEAN ReportProgressEnabled() { return TRUE; }
EFIAPI BOOLEAN ReportErrorEnabled() { return TRUE; }
EFIAPI BOOLEAN ReportDebugEnabled() { return TRUE; }

EFIAPI EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (!KindEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }
  if (mReportStatusCodeLibStatusCodeProtocol == nullptr && LocateStatusCodeService() == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A simple report has instance 0, names this image as its caller and carries no data.
  return mReportStatusCodeLibStatusCodeProtocol->ReportStatusCode(Type, Value, 0, &gImageFileGuid, nullptr);
}

EFIAPI EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           const EFI_GUID *CallerId, const EFI_GUID *ExtendedDataGuid,
                                           const VOID *ExtendedData, UINTN ExtendedDataSize) {
  ASSERT (!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0)));
  ASSERT (!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0)));
  // Data and size must be given together or both left out; the check also holds where the asserts
  // above do not stop the program.
  if ((ExtendedData == nullptr) != (ExtendedDataSize == 0) || ExtendedDataGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The record's Size field has 16 bits: a larger size would be cut and the
  // handler would read the wrong amount.
  if (ExtendedDataSize > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  if (gBS == nullptr || gBS->AllocatePool == nullptr || gBS->FreePool == nullptr) {
    return EFI_UNSUPPORTED;
  }

  // Pool can be allocated only up to TPL_NOTIFY.
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  // RaiseTPL returns the level it replaced, which is how the current level is learned; it is
  // restored at once.
  gBS->RestoreTPL(Tpl);
  EFI_STATUS_CODE_DATA *PoolRecord = nullptr;
  if (Tpl <= TPL_NOTIFY) {
    // A failed allocation is not yet an error, since small data still fits the stack buffer.
    if (EFI_ERROR (gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_STATUS_CODE_DATA) + ExtendedDataSize,
                                     (VOID **)&PoolRecord))) {
      PoolRecord = nullptr;
    }
  }
  // UINT64 elements give the buffer the alignment the record's fields need.
  UINT64 StackBuffer[kStatusCodeStackBufferSize / sizeof(UINT64)];
  EFI_STATUS_CODE_DATA *Record = PoolRecord;
  if (Record == nullptr) {
    if (ExtendedDataSize > kStatusCodeStackDataLimit) {
      DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
      return EFI_OUT_OF_RESOURCES;
    }
    Record = (EFI_STATUS_CODE_DATA *)StackBuffer;
  }

  Record->HeaderSize = (UINT16)sizeof(EFI_STATUS_CODE_DATA);
  Record->Size = (UINT16)ExtendedDataSize;
  StoreGuid(&Record->Type, ExtendedDataGuid);
  if (ExtendedDataSize != 0) {
    // The data starts directly behind the fixed header, where a handler finds it at Data + 1.
    CopyBytes(Record + 1, ExtendedData, ExtendedDataSize);
  }

  EFI_STATUS Status = EFI_UNSUPPORTED;
  // The kind is checked only here, so bad arguments are refused even for a kind that is not
  // reported.
  if (KindEnabled(Type) &&
      (mReportStatusCodeLibStatusCodeProtocol != nullptr || LocateStatusCodeService() != nullptr)) {
    Status = mReportStatusCodeLibStatusCodeProtocol->ReportStatusCode(Type, Value, Instance, CallerId, Record);
  }
  // The record ends with this call, pool or stack, so a handler must copy what it wants to keep.
  if (PoolRecord != nullptr) {
    gBS->FreePool(PoolRecord);
  }
  return Status;
}

EFIAPI EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           const VOID *ExtendedData, UINTN ExtendedDataSize) {
  // The short form fills in instance 0, this image as the caller and the general data type.
  return ReportStatusCodeWithData(Type, Value, 0, &gImageFileGuid, &gEfiStatusCodeSpecificDataGuid, ExtendedData,
                                  ExtendedDataSize);
}
