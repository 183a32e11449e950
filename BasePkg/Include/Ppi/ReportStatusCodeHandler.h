// The PI status-code handler PPI: PEI modules register the handlers that the
// status code router calls for every status code.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RSC_HANDLER_PPI_GUID \
  { 0x0065D394, 0x9951, 0x4144, { 0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51 } }

inline constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

// A handler: the arguments of the ReportStatusCode service; its status is
// not looked at.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(const EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID *CallerId,
                                                         const EFI_STATUS_CODE_DATA *Data);
// EFI_INVALID_PARAMETER for NULL, EFI_ALREADY_STARTED when registered already.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// EFI_NOT_FOUND when the handler is not registered.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

typedef struct {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_PEI_RSC_HANDLER_PPI;
