// Reporting a firmware volume through the volume-information PPIs.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>

// Builds a volume-information record in pool, wraps it in a one-entry PPI descriptor and installs
// that. The PPI database keeps pointers to the descriptor and the record, so neither may be on the
// stack or freed after the install. A failed allocation of either one ends the function before
// anything is installed.
EFIAPI VOID InstallFvInfoPpi(BOOLEAN Info2, const EFI_GUID *FvFormat, VOID *FvInfo, UINT32 FvInfoSize,
                             const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                             UINT32 AuthenticationStatus) {
  // The two records share their first five members; INFO2 adds the status.
  static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, ParentFileName) ==
                OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName));
  // The shorter record is still handled through the INFO2 type, so with Info2 false the
  // AuthenticationStatus member lies past the end of the buffer.
  UINTN Size = Info2 ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI);
  auto *FvInfoPpi = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *)AllocateZeroedPeiPool(Size);
  ASSERT(FvInfoPpi != ((void *) 0));
  if (FvInfoPpi == nullptr) {
    return;
  }
  if (FvFormat != nullptr) {
    StoreGuid(&FvInfoPpi->FvFormat, FvFormat);
  } else {
    // No format named: FFS2, which the volume itself must say.
    StoreGuid(&FvInfoPpi->FvFormat, &gEfiFirmwareFileSystem2Guid);
    // Here FvInfo is read as a volume header, which a caller naming its own format does not need
    // to provide.
    ASSERT(CompareGuid(&((EFI_FIRMWARE_VOLUME_HEADER *)FvInfo)->FileSystemGuid, &gEfiFirmwareFileSystem2Guid));
  }
  FvInfoPpi->FvInfo = FvInfo;
  FvInfoPpi->FvInfoSize = FvInfoSize;
  if (ParentFvName != nullptr) {
    // The record gets its own copy, so the caller's GUID need not outlive this call. Without a
    // parent the member stays null from the zeroed allocation.
    EFI_GUID *ParentFvNameValue = (EFI_GUID *)DuplicatePeiPool(ParentFvName, sizeof(EFI_GUID));
    ASSERT(ParentFvNameValue != ((void *) 0));
    FvInfoPpi->ParentFvName = ParentFvNameValue;
  }
  if (ParentFileName != nullptr) {
    EFI_GUID *ParentFileNameValue = (EFI_GUID *)DuplicatePeiPool(ParentFileName, sizeof(EFI_GUID));
    ASSERT(ParentFileNameValue != ((void *) 0));
    FvInfoPpi->ParentFileName = ParentFileNameValue;
  }
  // Writing the status to the shorter record would overrun its pool buffer.
  if (Info2) {
    FvInfoPpi->AuthenticationStatus = AuthenticationStatus;
  }

  auto *FvInfoPpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)AllocatePeiPool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  ASSERT(FvInfoPpiDescriptor != ((void *) 0));
  if (FvInfoPpiDescriptor == nullptr) {
    return;
  }
  FvInfoPpiDescriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  FvInfoPpiDescriptor->Guid = Info2 ? &gEfiPeiFirmwareVolumeInfo2PpiGuid : &gEfiPeiFirmwareVolumeInfoPpiGuid;
  FvInfoPpiDescriptor->Ppi = FvInfoPpi;
  EFI_STATUS Status = PeiCallInstallPpi(FvInfoPpiDescriptor);
  ASSERT_EFI_ERROR(Status);
}
