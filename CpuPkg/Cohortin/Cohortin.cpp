// The CPU module of the PEI phase: exception handlers, the first count of
// the processors, their BIST results republished as the SEC platform
// information, and the MP services PPI.
#include <PiPei.h>

#include <Library/AcpiTimerLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/SecPlatformInformation.h>

namespace {

constexpr EFI_GUID kCohortinCallerId = {0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};
constexpr EFI_STATUS_CODE_TYPE kErrorMajor = 0x80000002;
constexpr EFI_STATUS_CODE_VALUE kSelfTestError = 0x00011004;

// Declared ahead because the PPI table below takes its address.
EFIAPI EFI_STATUS CohortinPlatformInformation2(const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                               EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record);

EFI_SEC_PLATFORM_INFORMATION2_PPI mPlatformInformation2 = {CohortinPlatformInformation2};
EFI_PEI_PPI_DESCRIPTOR mPlatformInformation2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiSecPlatformInformation2PpiGuid,
    &mPlatformInformation2};
EFI_PEI_PPI_DESCRIPTOR mMpServicesDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
    &gCohortinMpServicesPpi};

// The record kept in its GUID HOB: its size and where its data lies.
EFI_SEC_PLATFORM_INFORMATION_RECORD2 *FindBistRecord(UINT64 *Size) {
  // Looked up on each call, so no pointer into the HOB list is kept between calls. Size is left as
  // it was when there is no HOB.
  auto *Hob = (EFI_HOB_GUID_TYPE *)FindGuidHob(&gEfiSecPlatformInformation2PpiGuid, FetchHobList());
  if (Hob == nullptr) {
    return nullptr;
  }
  *Size = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  return (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)(Hob + 1);
}

// Serves the record that CollectBist left in the HOB. A caller asks twice: with a size of 0 it
// gets EFI_BUFFER_TOO_SMALL and the needed size, then it passes a buffer of that size. With no HOB
// it succeeds and reports size 0.
EFIAPI EFI_STATUS CohortinPlatformInformation2(const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                               EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  if (StructureSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = 0;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Kept = FindBistRecord(&Size);
  if (Kept == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  // Tested before Record, so that a size query may pass a null Record; null is refused only when
  // the stated size would be enough.
  if (*StructureSize < Size) {
    *StructureSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBytes(Record, Kept, (UINTN)Size);
  *StructureSize = Size;
  return EFI_SUCCESS;
}

// A copy of the record that the SEC phase's PPI Guid gives, from the PEI pool.
EFI_STATUS ReadSecPlatformInformation(const EFI_GUID *Guid, VOID **Record, UINT64 *Size,
                                      EFI_PEI_PPI_DESCRIPTOR **Descriptor) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  VOID *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, Guid, 0, Descriptor, &Ppi);
  if (Status == EFI_NOT_FOUND) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  // Both forms take the same arguments: the size first, then the record.
  auto Read = [&](UINT64 *StructureSize, VOID *Buffer) {
    return CompareGuid(Guid, &gEfiSecPlatformInformation2PpiGuid)
               ? ((EFI_SEC_PLATFORM_INFORMATION2_PPI *)Ppi)
                     ->PlatformInformation2(PeiServices, StructureSize, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer)
               : ((EFI_SEC_PLATFORM_INFORMATION_PPI *)Ppi)
                     ->PlatformInformation(PeiServices, StructureSize, (EFI_SEC_PLATFORM_INFORMATION_RECORD *)Buffer);
  };
  *Size = 0;
  // The size query has to end in EFI_BUFFER_TOO_SMALL; any other status, success included, gives
  // no size to allocate.
  if (Read(Size, nullptr) != EFI_BUFFER_TOO_SMALL || *Size == 0) {
    return EFI_DEVICE_ERROR;
  }
  *Record = AllocatePeiPool((UINTN)*Size);
  if (*Record == nullptr || EFI_ERROR(Read(Size, *Record))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Builds one record for all processors, in which a SEC result takes precedence over that of
// DescribeProcessor, and publishes it. CohortinEntry calls it only after MpInitialize has
// succeeded.
VOID CollectBist() {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  UINTN Count = 0, Enabled = 0;
  CountProcessors(&Count, &Enabled);
  // The 72 covers the 8 bytes before the instances and one instance of 64, so one spare entry lies
  // at the end: four processors take 4 * 64 + 72 = 328 bytes.
  const UINTN RecordSize = Count * sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) + 72;
  auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)AllocateZeroedPeiPool(RecordSize);
  EFI_STATUS Status = Record != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  ASSERT(!EFI_ERROR (Status));
  if (Record == nullptr) {
    return;
  }
  Record->NumberOfCpus = (UINT32)Count;

  // What the SEC phase recorded, in either form.
  EFI_SEC_PLATFORM_INFORMATION_CPU *SecInstances = nullptr;
  UINT32 SecCount = 0;
  // The older form holds one result without an APIC ID. It is wrapped in an instance under the ID
  // of the processor running this code, so that the search below serves both forms.
  EFI_SEC_PLATFORM_INFORMATION_CPU OlderInstance = {};
  EFI_PEI_PPI_DESCRIPTOR *SecDescriptor = nullptr;
  BOOLEAN FoundSec2 = FALSE;
  VOID *SecRecord = nullptr;
  UINT64 SecSize = 0;
  if (!EFI_ERROR(ReadSecPlatformInformation(&gEfiSecPlatformInformation2PpiGuid, &SecRecord, &SecSize,
                                             &SecDescriptor))) {
    FoundSec2 = TRUE;
    auto *Sec = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)SecRecord;
    // Only the instances that the record's size holds are read.
    const UINT64 Fit = SecSize >= 8 ? (SecSize - 8) / sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) : 0;
    // A record of 72 bytes holds (72 - 8) / 64 = 1 instance, so a NumberOfCpus of 4 in it is cut
    // to 1.
    SecCount = Sec->NumberOfCpus <= Fit ? Sec->NumberOfCpus : (UINT32)Fit;
    SecInstances = Sec->CpuInstance;
  } else {
    EFI_PEI_PPI_DESCRIPTOR *OlderDescriptor = nullptr;
    if (!EFI_ERROR(ReadSecPlatformInformation(&gEfiSecPlatformInformationPpiGuid, &SecRecord, &SecSize,
                                               &OlderDescriptor)) &&
        SecSize >= sizeof(UINT32)) {
      OlderInstance.CpuLocation = ReadInitialApicId();
      CopyBytes(&OlderInstance.InfoRecord.Bist, SecRecord, sizeof(UINT32));
      SecInstances = &OlderInstance;
      SecCount = 1;
    } else {
      DEBUG((DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
    }
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PROCESSOR_INFORMATION Info;
    UINT32 Bist = 0;
    DescribeProcessor(Index, &Info, &Bist);
    const UINT32 ApicId = (UINT32)Info.ProcessorId;
    for (UINT32 Sec = 0; Sec < SecCount; Sec++) {
      // Matched by APIC ID, not by index, as the SEC phase may list fewer processors or another
      // order. A SEC result of 0 overrides too, the last of duplicates wins, and without a match
      // DescribeProcessor's value stays.
      if (SecInstances[Sec].CpuLocation == ApicId) {
        Bist = SecInstances[Sec].InfoRecord.Bist;
      }
    }
    if (Bist != 0) {
      (*PeiServices)->ReportStatusCode(PeiServices, kErrorMajor, kSelfTestError, 0, &kCohortinCallerId, nullptr);
    }
    DEBUG((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", ApicId, Bist));
    Record->CpuInstance[Index].CpuLocation = ApicId;
    Record->CpuInstance[Index].InfoRecord.Bist = Bist;
  }
  // The HOB comes before the PPI: installing can run notifications that call
  // CohortinPlatformInformation2 at once, and it would find no record.
  AddGuidHobWithData(&gEfiSecPlatformInformation2PpiGuid, Record, RecordSize);

  // The SEC phase's PPI is replaced only when it covers fewer processors than were counted, such
  // as 1 of 4. The older form has another GUID and stays installed beside the new PPI.
  if (FoundSec2 && SecCount < Count) {
    Status = (*PeiServices)->ReInstallPpi(PeiServices, SecDescriptor, &mPlatformInformation2Descriptor);
  } else {
    Status = (*PeiServices)->InstallPpi(PeiServices, &mPlatformInformation2Descriptor);
  }
  ASSERT(!EFI_ERROR (Status));
}

}  // namespace

EFIAPI EFI_STATUS CohortinEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  AcpiTimerLibConstructor();
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *Handoff = nullptr;
  // The handoff PPI is optional; without it the handlers are set up with a null vector list.
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiVectorHandoffInfoPpiGuid, 0, nullptr, (VOID **)&Handoff))) {
    Handoff = nullptr;
  }
  EFI_STATUS Status = InitializeExceptionHandlers(Handoff != nullptr ? Handoff->Info : nullptr);
  ASSERT(!EFI_ERROR (Status));
  Status = MpInitialize();
  ASSERT(!EFI_ERROR (Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CollectBist();
  // Installed last, so that whoever is notified of the MP services finds the BIST record already
  // published.
  Status = (*PeiServices)->InstallPpi(PeiServices, &mMpServicesDescriptor);
  ASSERT(!EFI_ERROR (Status));
  return Status;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return CohortinEntry(FileHandle, PeiServices);
}
