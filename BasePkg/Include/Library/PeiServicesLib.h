// Calls of the PEI services through the current services table, the
// volume-information PPIs that report a firmware volume, and status code
// reporting for PEI modules.
#pragma once

#include <PiPei.h>

// Each calls the service of that name with the current table and returns its
// status unchanged.
EFIAPI EFI_STATUS PeiCallInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFIAPI EFI_STATUS PeiCallReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFIAPI EFI_STATUS PeiCallLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                   VOID **Ppi);
EFIAPI EFI_STATUS PeiCallNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
EFIAPI EFI_STATUS PeiCallAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
EFIAPI EFI_STATUS PeiCallAllocatePool(UINTN Size, VOID **Buffer);

// Reports a firmware volume: installs EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI (Info2)
// or EFI_PEI_FIRMWARE_VOLUME_INFO_PPI with copies of the names in pool
// memory. FvFormat NULL means the FFS2 format; ParentFvName and
// ParentFileName are optional. Failures are assertions.
EFIAPI VOID InstallFvInfoPpi(BOOLEAN Info2, const EFI_GUID *FvFormat, VOID *FvInfo, UINT32 FvInfoSize,
                             const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                             UINT32 AuthenticationStatus);

// Which kinds of status code this image reports (all of them).
EFIAPI BOOLEAN DebugCodeReportingEnabled();
EFIAPI BOOLEAN ErrorCodeReportingEnabled();
EFIAPI BOOLEAN ProgressCodeReportingEnabled();

// Reports Type and Value with no data and the image's own caller id; with
// that kind of reporting off, EFI_UNSUPPORTED.
EFIAPI EFI_STATUS ReportPeimStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// Reports through the ReportStatusCode service with instance 0. A status
// code reported before any status code PPI is installed is dropped and
// counts as a success.
EFIAPI EFI_STATUS ForwardStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
// Reports a progress code with 8 bytes of data (such as a module's file
// handle) in a data record of the module-data type.
EFIAPI EFI_STATUS ReportStatusCodeWithDataPei(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                              UINT64 Data);

// The data type of ReportStatusCodeWithDataPei's record.
extern const EFI_GUID gPeiStatusCodeModuleDataGuid;
