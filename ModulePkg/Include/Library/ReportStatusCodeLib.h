// Status codes reported through the PI status code runtime protocol, with
// this image's file GUID as the caller.
#pragma once

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/StatusCode.h>

// The protocol, once found.
extern EFI_STATUS_CODE_PROTOCOL *mReportStatusCodeLibStatusCodeProtocol;

// Looks for the status code protocol when boot services can and keeps it;
// NULL while it is absent.
EFIAPI EFI_STATUS_CODE_PROTOCOL *LocateStatusCodeService();

// Whether codes of each kind are reported: all three are, in this build.
EFIAPI BOOLEAN ReportProgressEnabled();
EFIAPI BOOLEAN ReportErrorEnabled();
EFIAPI BOOLEAN ReportDebugEnabled();

// Reports a status code without data. EFI_UNSUPPORTED for a kind other than
// progress, error or debug, or while the protocol is absent; else the
// protocol's status.
EFIAPI EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// Reports a status code with ExtendedDataSize bytes of data in a record of
// the status-code-specific data type. The record is pool below TPL_NOTIFY
// and above it a 512-byte stack buffer, which holds at most
// kStatusCodeStackDataLimit data bytes (more: a message and
// EFI_OUT_OF_RESOURCES). EFI_INVALID_PARAMETER for data of more than 65535
// bytes; EFI_UNSUPPORTED without boot services' pool or the protocol.
EFIAPI EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           const VOID *ExtendedData, UINTN ExtendedDataSize);
// The same with the caller's instance, caller id and data type.
EFIAPI EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           const EFI_GUID *CallerId, const EFI_GUID *ExtendedDataGuid,
                                           const VOID *ExtendedData, UINTN ExtendedDataSize);

constexpr UINTN kStatusCodeStackBufferSize = 512;
constexpr UINTN kStatusCodeStackDataLimit = kStatusCodeStackBufferSize - sizeof(EFI_STATUS_CODE_DATA);
