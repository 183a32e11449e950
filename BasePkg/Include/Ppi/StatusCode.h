// The status code PPI: the PEI services' ReportStatusCode forwards to it.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID \
  { 0x229832D3, 0x7A30, 0x4B36, { 0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36 } }

extern const EFI_GUID gEfiPeiStatusCodePpiGuid;

typedef struct {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_PEI_PROGRESS_CODE_PPI;
