// Volumes found during dispatch: firmware-volume image files opened as new
// volumes, volumes reported through the volume-information PPIs, and those
// of a format whose volume PPI comes later.
#include "PeiMain.h"

#include <Guid/FirmwareFileSystem2.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>

namespace {

// The FV2 HOB that names FileName, if one does.
BOOLEAN FvImageAlreadyReported(PEI_FOUNDATION_INSTANCE *Private, const EFI_GUID *FileName) {
  // Returns TRUE when a FV2 HOB carries this file name. OpenFvImageFile adds that HOB as its last
  // step, so a file whose opening failed earlier leaves no mark and a later call starts over.
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = Private->HobList.Raw;
  while ((Hob.Raw = (UINT8 *)FindHobOfType(EFI_HOB_TYPE_FV2, Hob.Raw)) != nullptr) {
    if (CompareGuid(FileName, &Hob.FirmwareVolume2->FileName)) {
      return TRUE;
    }
    // Step past the HOB just compared; searching again from the same one would keep finding it.
    Hob.Raw = (UINT8 *)GET_NEXT_HOB(Hob);
  }
  return FALSE;
}

// The alignment a volume's header asks for (at least 8), or 1 for weak
// alignment.
UINT64 VolumeAlignment(const EFI_FIRMWARE_VOLUME_HEADER *Volume) {
  // With an alignment of 1 the callers' mask (Alignment - 1) is 0, so every address passes.
  if ((Volume->Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) {
    return 1;
  }
  // The attribute field holds a power of two: 12 gives 4096, while 2 gives 4 and is raised to 8.
  UINT64 Alignment = 1ULL << ((Volume->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  return Alignment < 8 ? 8 : Alignment;
}

// Records a new volume and opens the volume image files in it whose
// dependencies hold (the last steps of both ways a volume is reported).
EFI_STATUS RecordVolume(PEI_FOUNDATION_INSTANCE *Private, EFI_FIRMWARE_VOLUME_HEADER *Volume,
                        EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi, EFI_PEI_FV_HANDLE FvHandle,
                        UINT32 AuthenticationStatus) {
  // Checked before anything is written, so a full table is left as it was and the volume is not
  // recorded.
  if (Private->FvCount >= kMaxFv) {
    DEBUG((DEBUG_ERROR, "The number of Fv Images (%d) exceed the max supported FVs (%d) in Pei",
           Private->FvCount + 1, kMaxFv));
    DEBUG((DEBUG_ERROR, "PcdKindraMaxFvSupported value need be reconfigurated in DSC"));
    ASSERT(FALSE);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Index = Private->FvCount;
  PEI_FOUNDATION_FV_RECORD *Record = &Private->Fv[Index];
  Record->VolumeHeader = Volume;
  Record->VolumePpi = VolumePpi;
  Record->FvHandle = FvHandle;
  Record->AuthenticationStatus = AuthenticationStatus;
  DEBUG((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", Index,
         (VOID *)Volume, (UINTN)Volume->FvLength, FvHandle));
  // The record must be counted before its files are opened: OpenFvImageFile asks the parent PPI
  // for file information, and GetFileInfo2 finds the volume by searching the first FvCount
  // records.
  Private->FvCount++;

  // A null handle starts the walk at the first file. Afterwards File holds the last one found, and
  // FindFileByType goes on from there until it returns an error.
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (!EFI_ERROR(VolumePpi->FindFileByType(VolumePpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, FvHandle, &File))) {
    VOID *Depex = nullptr;
    UINT64 DepexSize = 0;
    // A file without a dependency section is opened at once. One whose expression evaluates to
    // false is passed over, and the walk goes on to the next file.
    if (!EFI_ERROR(FindFirstSection(Private, File, EFI_SECTION_PEI_DEPEX, &Depex, &DepexSize, nullptr)) &&
        !EvaluatePeimDepex(Private, (const UINT8 *)Depex, (UINTN)DepexSize)) {
      continue;
    }
    DEBUG((DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", File, Index, FvHandle));
    // The result is not looked at, so one image that cannot be opened does not keep the others in
    // the volume from being tried.
    OpenFvImageFile(Private, &Private->Fv[Index], File);
  }
  return EFI_SUCCESS;
}

}  // namespace

// Turns a volume image file into a reported volume: find the image section, verify the file, check
// the header, move the volume if its alignment demands it, announce it, then add the HOBs. Errors
// return before the announcement, so a rejected image is neither announced nor given a HOB.
EFI_STATUS OpenFvImageFile(PEI_FOUNDATION_INSTANCE *Private, PEI_FOUNDATION_FV_RECORD *ParentRecord,
                           EFI_PEI_FILE_HANDLE FileHandle) {
  auto *File = (const EFI_FFS_FILE_HEADER *)FileHandle;
  if (FvImageAlreadyReported(Private, &File->Name)) {
    DEBUG((DEBUG_INFO, "FV file %p has been dispatched!\r\n", FileHandle));
    return EFI_SUCCESS;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *ParentPpi = ParentRecord->VolumePpi;
  VOID *Image = nullptr;
  UINT64 ImageSize = 0;
  UINT32 AuthenticationStatus = 0;
  EFI_STATUS Status = FindFirstSection(Private, FileHandle, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, &Image, &ImageSize,
                                       &AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A status from the section search counts only if the parent's PPI has the current signature and
  // revision; otherwise verification and the announcements get 0.
  if (ParentPpi->Signature != EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE ||
      ParentPpi->Revision != EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION) {
    AuthenticationStatus = 0;
  }
  Status = VerifyPeim(Private, AuthenticationStatus, ParentRecord->FvHandle, FileHandle);
  // A security violation is the one result that stops the file here; other statuses let it
  // continue.
  if (Status == EFI_SECURITY_VIOLATION) {
    return Status;
  }

  // The image must hold a whole volume header and no more volume than the
  // section holds. Its header is read as bytes: the image may lie at any
  // 4-byte boundary of its section.
  auto *Volume = (EFI_FIRMWARE_VOLUME_HEADER *)Image;
  // A local copy gives the fields proper alignment, whatever address Image has. The size test has
  // to come first, because the copy reads a full header.
  EFI_FIRMWARE_VOLUME_HEADER Header;
  if (ImageSize < sizeof Header) {
    DEBUG((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }
  CopyBytes(&Header, Image, sizeof Header);
  // FvLength is bounded on both sides: above by the bytes the section holds, since that many may
  // be copied below, and below by the volume's own header.
  if (Header.Signature != EFI_FVH_SIGNATURE || Header.FvLength > ImageSize || Header.FvLength < Header.HeaderLength) {
    DEBUG((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 Alignment = VolumeAlignment(&Header);
  // Alignment is a power of two, so the mask keeps the offset from the boundary. With 4096 the
  // mask is 0xFFF, and an image at 0x20010 leaves 0x010 and is copied.
  if (((UINTN)Volume & (Alignment - 1)) != 0) {
    // The length is rounded up to whole pages: a volume of 5000 bytes takes two pages of 4096.
    VOID *Copy = AllocateAlignedPeiPages(EfiBootServicesData, (UINTN)EFI_SIZE_TO_PAGES(Header.FvLength),
                                         (UINTN)Alignment);
    if (Copy == nullptr) {
      DEBUG((DEBUG_ERROR, "Out of memory resource! \n"));
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(Copy, Volume, (UINTN)Header.FvLength);
    // From here on Volume may be the copy. The announcements and the HOBs must use this pointer,
    // not Image, so that they agree on one address.
    Volume = (EFI_FIRMWARE_VOLUME_HEADER *)Copy;
  }

  EFI_FV_INFO ParentInfo;
  EFI_FV_FILE_INFO FileInfo;
  // Asked of the parent: ParentInfo supplies the name of the volume that holds the file, and
  // FileInfo the file's own name. Both go into the announcements and the FV2 HOB.
  Status = ParentPpi->GetVolumeInfo(ParentPpi, ParentRecord->FvHandle, &ParentInfo);
  ASSERT_EFI_ERROR(Status);
  Status = ParentPpi->GetFileInfo(ParentPpi, FileHandle, &FileInfo);
  ASSERT_EFI_ERROR(Status);

  // The two announcements differ in their first argument alone. OnFvInfoInstalled copes with
  // hearing of a volume twice, since it looks for an existing record by handle before adding one.
  InstallFvInfoPpi(TRUE, &Volume->FileSystemGuid, Volume, (UINT32)Volume->FvLength, &ParentInfo.FvName,
                   &FileInfo.FileName, AuthenticationStatus);
  InstallFvInfoPpi(FALSE, &Volume->FileSystemGuid, Volume, (UINT32)Volume->FvLength, &ParentInfo.FvName,
                   &FileInfo.FileName, AuthenticationStatus);

  if (((UINTN)Volume & (VolumeAlignment(Volume) - 1)) != 0) {
    DEBUG((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n", (UINTN)Volume,
           Volume->FvLength, VolumeAlignment(Volume)));
    ASSERT(FALSE);
    return EFI_SUCCESS;
  }
  auto *FvHob = (EFI_HOB_FIRMWARE_VOLUME *)AddHob(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (FvHob != nullptr) {
    FvHob->BaseAddress = (UINTN)Volume;
    FvHob->Length = Volume->FvLength;
  }
  auto *Fv2Hob = (EFI_HOB_FIRMWARE_VOLUME2 *)AddHob(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2));
  if (Fv2Hob != nullptr) {
    Fv2Hob->BaseAddress = (UINTN)Volume;
    Fv2Hob->Length = Volume->FvLength;
    // This file name is what FvImageAlreadyReported compares, so it must equal the name in the
    // file's header; GetFileInfo2 copies it from there.
    StoreGuid(&Fv2Hob->FvName, &ParentInfo.FvName);
    StoreGuid(&Fv2Hob->FileName, &FileInfo.FileName);
  }
  return EFI_SUCCESS;
}

// Handles a reported volume in one of three ways: a new one is recorded and searched for volume
// images, a known one at most has its authentication status updated, and one without a volume PPI
// for its format waits for ProcessPendingVolumes.
EFIAPI EFI_STATUS OnFvInfoInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi) {
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices((const EFI_PEI_SERVICES **)PeiServices);
  auto *Info = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *)Ppi;
  // Both volume-information PPIs arrive here and are read through the newer type. The older one
  // ends before AuthenticationStatus, so that field may be read only after the GUID shows which
  // one it is.
  BOOLEAN Info2 = CompareGuid(NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid);
  UINT32 AuthenticationStatus = Info2 ? Info->AuthenticationStatus : 0;
  auto *Volume = (EFI_FIRMWARE_VOLUME_HEADER *)Info->FvInfo;
  // The order matters: the pointer and the size are tested before FvLength is read from the
  // header.
  if (Volume == nullptr || Info->FvInfoSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      Volume->FvLength > Info->FvInfoSize) {
    DEBUG((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }
  if (CompareGuid(&Info->FvFormat, &gEfiFirmwareFileSystem2Guid)) {
    ASSERT(CompareGuid(&Volume->FileSystemGuid, &gEfiFirmwareFileSystem2Guid));
  }

  EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi = nullptr;
  // A volume PPI is installed under the GUID of the format it handles, as gPeiFfs2FwVolDescriptor
  // and gPeiFfs3FwVolDescriptor are, so the format itself is the search key.
  if (EFI_ERROR(PeiLocatePpiService(ServicesOf(Private), &Info->FvFormat, 0, nullptr, (VOID **)&VolumePpi))) {
    DEBUG((DEBUG_ERROR, "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
           Info->FvInfo));
    if (Private->PendingFvCount < kMaxPendingFv) {
      PENDING_FV_RECORD *Pending = &Private->UnknownFvInfo[Private->PendingFvCount++];
      // The format is copied first because the descriptor below points at this copy, not at the
      // GUID inside the reporting PPI.
      StoreGuid(&Pending->FvFormat, &Info->FvFormat);
      Pending->FvInfo = Info->FvInfo;
      Pending->FvInfoSize = Info->FvInfoSize;
      Pending->AuthenticationStatus = AuthenticationStatus;
      Pending->NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
      Pending->NotifyDescriptor.Guid = &Pending->FvFormat;
      Pending->NotifyDescriptor.Notify = ProcessPendingVolumes;
      PeiNotifyPpi(ServicesOf(Private), &Pending->NotifyDescriptor);
    }
    // Having no PPI yet is not an error for whoever reported the volume.
    return EFI_SUCCESS;
  }

  EFI_PEI_FV_HANDLE FvHandle = nullptr;
  EFI_STATUS Status = VolumePpi->ProcessVolume(VolumePpi, Info->FvInfo, Info->FvInfoSize, &FvHandle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return Status;
  }
  // The handle identifies the volume. ProcessVolume for FFS2 and FFS3 returns the buffer's
  // address, so a second report of the same address ends here instead of filling another record.
  PEI_FOUNDATION_FV_RECORD *Known = FindVolumeRecord(Private, FvHandle);
  if (Known != nullptr) {
    // The older PPI carries no status, and its 0 must not replace a known one: a volume recorded
    // with 2 and reported again through it keeps 2.
    if (Info2 && Known->AuthenticationStatus != AuthenticationStatus) {
      Known->AuthenticationStatus = AuthenticationStatus;
      DEBUG((DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n", (UINTN)(Known - Private->Fv),
             AuthenticationStatus));
    }
    DEBUG((DEBUG_INFO, "The Fv %p has already been processed!\n", Info->FvInfo));
    return EFI_SUCCESS;
  }
  return RecordVolume(Private, Volume, VolumePpi, FvHandle, AuthenticationStatus);
}

// Runs when a volume PPI is installed for a format that volumes were waiting for, and takes each
// matching record off the pending list before processing it.
EFIAPI EFI_STATUS ProcessPendingVolumes(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi) {
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices((const EFI_PEI_SERVICES **)PeiServices);
  auto *VolumePpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Ppi;
  EFI_GUID Format;
  // The descriptor's GUID may point into a pending record, which the shifting below overwrites, so
  // the loop compares against a copy.
  StoreGuid(&Format, NotifyDescriptor->Guid);
  for (UINTN Index = 0; Index < Private->PendingFvCount;) {
    if (!CompareGuid(&Private->UnknownFvInfo[Index].FvFormat, &Format)) {
      Index++;
      continue;
    }
    // Copied out because the next record is moved into this slot. Index stays put after a removal
    // for the same reason: with records A, B, C and A removed at 0, B is next at 0.
    PENDING_FV_RECORD Pending = Private->UnknownFvInfo[Index];
    // The record leaves the list; the ones after it move down. (Their
    // notification descriptors stay where the database holds them; only the
    // first is consulted, by its GUID.)
    for (UINTN Later = Index + 1; Later < Private->PendingFvCount; Later++) {
      Private->UnknownFvInfo[Later - 1].FvFormat = Private->UnknownFvInfo[Later].FvFormat;
      Private->UnknownFvInfo[Later - 1].FvInfo = Private->UnknownFvInfo[Later].FvInfo;
      Private->UnknownFvInfo[Later - 1].FvInfoSize = Private->UnknownFvInfo[Later].FvInfoSize;
      Private->UnknownFvInfo[Later - 1].AuthenticationStatus = Private->UnknownFvInfo[Later].AuthenticationStatus;
    }
    // Lowered before the volume is processed, so that anything run by RecordVolume sees a list
    // without this record.
    Private->PendingFvCount--;

    EFI_PEI_FV_HANDLE FvHandle = nullptr;
    if (EFI_ERROR(VolumePpi->ProcessVolume(VolumePpi, Pending.FvInfo, Pending.FvInfoSize, &FvHandle))) {
      DEBUG((DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", Pending.FvInfo));
      continue;
    }
    if (FindVolumeRecord(Private, FvHandle) != nullptr) {
      DEBUG((DEBUG_INFO, "The Fv %p has already been processed!\n", Pending.FvInfo));
      continue;
    }
    // The result is dropped, so a volume that cannot be recorded does not hold up the rest of the
    // list.
    RecordVolume(Private, (EFI_FIRMWARE_VOLUME_HEADER *)Pending.FvInfo, VolumePpi, FvHandle,
                 Pending.AuthenticationStatus);
  }
  return EFI_SUCCESS;
}
