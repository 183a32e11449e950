// The status code runtime protocol: where DXE images report progress, error
// and debug codes.
#pragma once

#include <Pi/PiStatusCode.h>

#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID \
  { 0xD2B2B828, 0x0826, 0x48A7, { 0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0 } }

extern const EFI_GUID gEfiStatusCodeRuntimeProtocolGuid;

// Reports one status code from CallerId's instance Instance, with optional
// extended data.
typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID *CallerId,
                                                   EFI_STATUS_CODE_DATA *Data);

typedef struct {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;
