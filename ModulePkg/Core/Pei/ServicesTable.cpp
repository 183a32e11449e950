// The services table that every module receives.
#include "PeiMain.h"

namespace {

// Wrappers give the byte helpers the calling convention and signature of their table slots.
EFIAPI VOID PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) { CopyBytes(Destination, Source, Length); }
EFIAPI VOID PeiSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { FillBytes(Buffer, Size, Value); }

}  // namespace

// Entries are matched by position and must follow the order of EFI_PEI_SERVICES. The CPU I/O and
// PCI slots point at stubs, so a module can call through them before a platform module supplies
// real ones.
constinit const EFI_PEI_SERVICES gPeiServicesTemplate = {
    {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof(EFI_PEI_SERVICES), 0, 0},
    PeiInstallPpi,
    PeiReInstallPpi,
    PeiLocatePpiService,
    PeiNotifyPpi,
    PeiGetBootMode,
    PeiSetBootMode,
    PeiGetHobList,
    PeiCreateHob,
    PeiFfsFindNextVolume,
    PeiFfsFindNextFile,
    PeiFfsFindSectionData,
    PeiInstallPeiMemory,
    PeiAllocatePages,
    PeiAllocatePool,
    PeiCopyMem,
    PeiSetMem,
    PeiReportStatusCode,
    PeiResetSystem,
    &gPeiCpuIoStub,
    &gPeiPciCfgStub,
    PeiFfsFindFileByName,
    PeiFfsGetFileInfo,
    PeiFfsGetVolumeInfo,
    PeiRegisterForShadow,
    PeiFfsFindSectionData3,
    PeiFfsGetFileInfo2,
    PeiResetSystem2,
};
