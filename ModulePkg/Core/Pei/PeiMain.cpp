// The PEI foundation's main routine: the first entry, the two re-entries
// after the move to permanent memory, the dispatcher, and the hand-off to
// the DXE loader.
#include "PeiMain.h"

#include <Guid/AprioriFileName.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/TemporaryRamDone.h>

namespace {

// Nothing can go on: the processor stays here.
[[noreturn]] VOID Halt() {
  // An interrupt can wake a halted processor, so the halt is repeated.
  for (;;) {
    HaltCpu();
  }
}

EFI_BOOT_MODE BootMode(PEI_FOUNDATION_INSTANCE *Private) { return Private->HobList.HandoffInformationTable->BootMode; }

// Keeps the first security PPI installed.
EFIAPI EFI_STATUS OnSecurityPpiInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices((const EFI_PEI_SERVICES **)PeiServices);
  // VerifyPeim asks this one PPI for each module, so a security PPI installed later does not
  // change who decides.
  if (Private->SecurityPpi == nullptr) {
    Private->SecurityPpi = (EFI_PEI_SECURITY2_PPI *)Ppi;
  }
  return EFI_SUCCESS;
}

// A dispatch notification waits for RunDispatchNotifications, whereas the callbacks for volume
// information below run during the installation itself. A volume reported by a module is therefore
// handled before that module returns.
constinit EFI_PEI_NOTIFY_DESCRIPTOR mSecurityNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiSecurity2PpiGuid,
    OnSecurityPpiInstalled};
constinit EFI_PEI_NOTIFY_DESCRIPTOR mFvInfoNotify[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gEfiPeiFirmwareVolumeInfoPpiGuid, OnFvInfoInstalled},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiFirmwareVolumeInfo2PpiGuid, OnFvInfoInstalled}};
// The PPI carries no interface: its presence alone tells modules that permanent memory is in use.
constinit EFI_PEI_PPI_DESCRIPTOR mMemoryDiscovered = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid, nullptr};

// Allocates the instance's arrays from the HOB pool; FALSE (after the
// assertion naming the field) when the pool is exhausted.
BOOLEAN AllocateInstanceArrays(PEI_FOUNDATION_INSTANCE &PrivateData) {
  // Each array is one pool HOB, so none may exceed 0xFFF0 bytes; raising kMaxFv or kMaxPeimPerFv
  // past that makes an allocation fail and the foundation halt. The arrays move with the heap, so
  // a pointer added here also needs its line in FirstReentry.
  PEI_FOUNDATION_INSTANCE *Private = &PrivateData;
  PrivateData.PpiData.PpiListPtrs =
      (EFI_PEI_DESCRIPTOR **)AllocateFoundationPool(Private, sizeof(EFI_PEI_DESCRIPTOR *) * kMaxPpi);
  ASSERT(PrivateData.PpiData.PpiListPtrs != ((void *) 0));
  PrivateData.Fv = (PEI_FOUNDATION_FV_RECORD *)AllocateFoundationPool(Private, sizeof(PEI_FOUNDATION_FV_RECORD) * kMaxFv);
  ASSERT(PrivateData.Fv != ((void *) 0));
  // Fv is dereferenced right below, so these two are tested before the others.
  if (PrivateData.PpiData.PpiListPtrs == nullptr || PrivateData.Fv == nullptr) {
    return FALSE;
  }
  // One block serves all volumes: the state of module 3 in volume 2 is at index 2 * kMaxPeimPerFv
  // + 3.
  PrivateData.Fv[0].PeimState = (UINT8 *)AllocateFoundationPool(Private, kMaxFv * kMaxPeimPerFv);
  ASSERT(PrivateData.Fv[0].PeimState != ((void *) 0));
  PrivateData.Fv[0].FvFileHandles =
      (EFI_PEI_FILE_HANDLE *)AllocateFoundationPool(Private, sizeof(EFI_PEI_FILE_HANDLE) * kMaxFv * kMaxPeimPerFv);
  ASSERT(PrivateData.Fv[0].FvFileHandles != ((void *) 0));
  PrivateData.UnknownFvInfo = (PENDING_FV_RECORD *)AllocateFoundationPool(Private, sizeof(PENDING_FV_RECORD) * kMaxFv);
  ASSERT(PrivateData.UnknownFvInfo != ((void *) 0));
  PrivateData.CurrentFvFileHandles =
      (EFI_PEI_FILE_HANDLE *)AllocateFoundationPool(Private, sizeof(EFI_PEI_FILE_HANDLE) * kMaxPeimPerFv);
  ASSERT(PrivateData.CurrentFvFileHandles != ((void *) 0));
  PrivateData.FileGuid = (EFI_GUID *)AllocateFoundationPool(Private, sizeof(EFI_GUID) * kMaxPeimPerFv);
  ASSERT(PrivateData.FileGuid != ((void *) 0));
  // The extra element holds the null that BuildDispatchOrder writes after a full list.
  PrivateData.FileHandles =
      (EFI_PEI_FILE_HANDLE *)AllocateFoundationPool(Private, sizeof(EFI_PEI_FILE_HANDLE) * (kMaxPeimPerFv + 1));
  ASSERT(PrivateData.FileHandles != ((void *) 0));
  if (PrivateData.Fv[0].PeimState == nullptr || PrivateData.Fv[0].FvFileHandles == nullptr ||
      PrivateData.UnknownFvInfo == nullptr || PrivateData.CurrentFvFileHandles == nullptr ||
      PrivateData.FileGuid == nullptr || PrivateData.FileHandles == nullptr) {
    return FALSE;
  }
  // Each volume's slice of the two per-module arrays.
  for (UINTN Index = 1; Index < kMaxFv; Index++) {
    PrivateData.Fv[Index].PeimState = PrivateData.Fv[0].PeimState + kMaxPeimPerFv * Index;
    PrivateData.Fv[Index].FvFileHandles = PrivateData.Fv[0].FvFileHandles + kMaxPeimPerFv * Index;
  }
  return TRUE;
}

}  // namespace

// Builds the instance from the bottom up, and the order matters: the services pointer lets
// services find the instance, the HOB list provides the pool for the arrays, and the PPI database
// comes before the first notification or PPI. A failure here ends in a halt, because without the
// arrays or the boot volume there is nothing to dispatch.
VOID InitializeFoundation(PEI_FOUNDATION_INSTANCE *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  ZeroBytes(Private, sizeof *Private);
  Private->Signature = PEI_FOUNDATION_SIGNATURE;
  Private->Services = gPeiServicesTemplate;
  Private->ServicesPointer = &Private->Services;
  StorePeiServicesPointer(ServicesOf(Private));
  Private->MigrationPending = FALSE;
  InitializeHobList(Private, SecCoreData);
  if (!AllocateInstanceArrays(*Private)) {
    Halt();
  }
  InitializePpiDatabase(Private);

  const EFI_PEI_SERVICES **PeiServices = ServicesOf(Private);
  PeiNotifyPpi(PeiServices, &mSecurityNotify);
  Private->DispatcherReentered = FALSE;
  // The boot volume's format PPI is looked up below by the volume's file system GUID, so both
  // formats have to be installed by then.
  PeiInstallPpi(PeiServices, &gPeiFfs2FwVolDescriptor);
  PeiInstallPpi(PeiServices, &gPeiFfs3FwVolDescriptor);

  // The boot volume: it must be one whole volume inside what the reset-vector
  // stage handed over.
  auto *Volume = (EFI_FIRMWARE_VOLUME_HEADER *)SecCoreData->BootFirmwareVolumeBase;
  EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi = nullptr;
  // The tests run from left to right: the pointer and the size are checked before a header field
  // is read, and the signature and length before the format GUID is used for the lookup.
  if (Volume == nullptr || SecCoreData->BootFirmwareVolumeSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      Volume->Signature != EFI_FVH_SIGNATURE || Volume->FvLength > SecCoreData->BootFirmwareVolumeSize ||
      EFI_ERROR(PeiLocatePpiService(PeiServices, &Volume->FileSystemGuid, 0, nullptr, (VOID **)&VolumePpi))) {
    DEBUG((DEBUG_ERROR, "The boot firmware volume at 0x%p is not a volume of a known format\n", (VOID *)Volume));
    ASSERT(FALSE);
    Halt();
  }
  EFI_PEI_FV_HANDLE FvHandle = nullptr;
  EFI_STATUS Status = VolumePpi->ProcessVolume(VolumePpi, Volume, (UINTN)Volume->FvLength, &FvHandle);
  ASSERT_EFI_ERROR(Status);
  Private->Fv[0].VolumeHeader = Volume;
  Private->Fv[0].VolumePpi = VolumePpi;
  Private->Fv[0].FvHandle = FvHandle;
  Private->Fv[0].AuthenticationStatus = 0;
  DEBUG((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", (UINTN)0,
         (VOID *)Volume, (UINTN)Volume->FvLength, FvHandle));
  Private->FvCount = 1;

  // Registered after record 0 and FvCount are set, so that a volume reported from now on finds the
  // boot volume already in its place.
  PeiNotifyPpi(PeiServices, mFvInfoNotify);
  // The descriptor is remembered because the copy of the foundation later has to replace exactly
  // this one with its own.
  Private->LoadFileDescriptor = &gPeiLoadFileDescriptor;
  PeiInstallPpi(PeiServices, Private->LoadFileDescriptor);
}

// The dispatcher holds a module back on EFI_SECURITY_VIOLATION alone. Other results, including the
// EFI_NOT_FOUND returned when no security PPI is installed and the status bits raise no objection,
// let it run.
EFI_STATUS VerifyPeim(PEI_FOUNDATION_INSTANCE *Private, UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                      EFI_PEI_FILE_HANDLE FileHandle) {
  if (Private->SecurityPpi != nullptr) {
    BOOLEAN DeferExecution = FALSE;
    EFI_STATUS Status = Private->SecurityPpi->AuthenticationState(ServicesOf(Private), Private->SecurityPpi,
                                                                  AuthenticationStatus, FvHandle, FileHandle,
                                                                  &DeferExecution);
    // A request to defer outweighs the PPI's own status, even a successful one.
    return DeferExecution ? EFI_SECURITY_VIOLATION : Status;
  }
  // A signed image is refused unless its signature was tested and passed. Status 0x06, signed but
  // not tested, is a violation; 0x02, signed and passed, goes on to the return below.
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
      (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}

namespace {

// The dispatch order of a volume: the a-priori file's modules first, in
// its order, then the others in file order.
VOID BuildDispatchOrder(PEI_FOUNDATION_INSTANCE *Private, PEI_FOUNDATION_FV_RECORD *Record) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi = Record->VolumePpi;
  UINTN PeimCount = 0;
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (;;) {
    // File is both input and output: null starts at the volume's first file, and each call
    // continues after the one found before.
    EFI_STATUS Status = VolumePpi->FindFileByType(VolumePpi, 0xFF, Record->FvHandle, &File);
    ASSERT((Status != 0) || (PeimCount < _gPcd_FixedAtBuild_PcdKindraMaxPeimPerFv));
    // A volume with more files than kMaxPeimPerFv trips the assertion above; where assertions do
    // nothing, the list is cut at that number.
    if (Status != 0 || PeimCount == kMaxPeimPerFv) {
      break;
    }
    Private->FileHandles[PeimCount++] = File;
  }
  Private->FileHandles[PeimCount] = nullptr;

  UINTN Placed = 0;
  EFI_PEI_FILE_HANDLE Apriori = nullptr;
  EFI_PEI_FV_HANDLE FvHandle = Record->FvHandle;
  VOID *List = nullptr;
  UINT64 ListSize = 0;
  // The search gets a local copy of the handle, so whatever it writes there does not reach the
  // volume's record.
  if (!EFI_ERROR(VolumePpi->FindFileByName(VolumePpi, &gPeiAprioriFileNameGuid, &FvHandle, &Apriori)) &&
      !EFI_ERROR(FindFirstSection(Private, Apriori, EFI_SECTION_RAW, &List, &ListSize, nullptr))) {
    for (UINTN Index = 0; Index < PeimCount; Index++) {
      StoreGuid(&Private->FileGuid[Index], &((EFI_FFS_FILE_HEADER *)Private->FileHandles[Index])->Name);
    }
    // The division drops a partial GUID at the end: 40 bytes hold two entries.
    UINTN GuidCount = (UINTN)(ListSize / sizeof(EFI_GUID));
    for (UINTN Entry = 0; Entry < GuidCount && Placed < PeimCount; Entry++) {
      const EFI_GUID *Name = (const EFI_GUID *)((UINT8 *)List + Entry * sizeof(EFI_GUID));
      // A placed file's handle is cleared, so a GUID listed twice matches once and the second loop
      // skips the file. With files A, B, C, D and the list C, A, X, the order becomes C, A, B, D;
      // X matches nothing and is ignored.
      for (UINTN Index = 0; Index < PeimCount; Index++) {
        if (Private->FileHandles[Index] != nullptr && CompareGuid(Name, &Private->FileGuid[Index])) {
          Record->FvFileHandles[Placed++] = Private->FileHandles[Index];
          Private->FileHandles[Index] = nullptr;
          break;
        }
      }
    }
  }
  Private->AprioriPlaced = Placed;
  UINTN Next = Placed;
  for (UINTN Index = 0; Index < PeimCount; Index++) {
    if (Private->FileHandles[Index] != nullptr) {
      Record->FvFileHandles[Next++] = Private->FileHandles[Index];
    }
  }
  // A full volume has no room for the null, so readers of the list also stop at kMaxPeimPerFv.
  if (Next < kMaxPeimPerFv) {
    Record->FvFileHandles[Next] = nullptr;
  }
  // The order is built once per volume. PeimState is indexed by place in this order, so rebuilding
  // it differently would attach states to the wrong modules.
  Record->OrderBuilt = TRUE;
}

// The module's return status is dropped; whether it counts as dispatched is settled by the caller,
// not by what it returns.
VOID CallModule(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE File, EFI_PHYSICAL_ADDRESS EntryPoint) {
  auto PeimEntryPoint = (EFI_PEIM_ENTRY_POINT2)(UINTN)EntryPoint;
  ASSERT(PeimEntryPoint != ((void *) 0));
  if (PeimEntryPoint != nullptr) {
    PeimEntryPoint(File, ServicesOf(Private));
  }
}

// Runs again, from permanent memory, the modules that registered for it.
VOID ShadowPass(PEI_FOUNDATION_INSTANCE *Private) {
  // The current volume, module and file are borrowed for the modules run here and put back at the
  // end, because the dispatcher resumes from them.
  UINTN SavedVolume = Private->CurrentVolumeIndex;
  UINTN SavedModule = Private->CurrentModuleIndex;
  EFI_PEI_FILE_HANDLE SavedFile = Private->CurrentModuleFile;
  // Volumes after the saved one have not been reached by the pass that was interrupted, so the
  // search stops there.
  for (UINTN Volume = 0; Volume <= SavedVolume && Volume < Private->FvCount; Volume++) {
    PEI_FOUNDATION_FV_RECORD *Record = &Private->Fv[Volume];
    for (UINTN Module = 0; Module < kMaxPeimPerFv && Record->FvFileHandles[Module] != nullptr; Module++) {
      if (Record->PeimState[Module] != PEIM_STATE_REGISTER_FOR_SHADOW) {
        continue;
      }
      Private->CurrentVolumeIndex = Volume;
      Private->CurrentModuleIndex = Module;
      Private->CurrentModuleFile = Record->FvFileHandles[Module];
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 Authentication = 0;
      // Memory is installed by now, so the foundation's loader makes a fresh copy in it. The state
      // passed in also makes the loader refuse an image without relocations.
      if (!EFI_ERROR(LoadImageForDispatch(Private, Private->CurrentModuleFile, PEIM_STATE_REGISTER_FOR_SHADOW,
                                          &EntryPoint, &Authentication))) {
        // Set before the call, so the module is not picked again. If the load fails the state
        // stays as it was and the module is not called.
        Record->PeimState[Module] = PEIM_STATE_DONE;
        CallModule(Private, Private->CurrentModuleFile, EntryPoint);
      }
      RunDispatchNotifications(Private);
    }
  }
  Private->CurrentVolumeIndex = SavedVolume;
  Private->CurrentModuleIndex = SavedModule;
  Private->CurrentModuleFile = SavedFile;
}

// Whether the module may run now: a-priori modules always, others when
// their dependency expression holds (or they have none).
BOOLEAN DependencyHolds(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE File, UINTN Index) {
  EFI_FV_FILE_INFO Info;
  if (!EFI_ERROR(PeiFfsGetFileInfo(File, &Info))) {
    DEBUG((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &Info.FileName));
  } else {
    DEBUG((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
  }
  if (Index < Private->AprioriPlaced) {
    DEBUG((DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n"));
    return TRUE;
  }
  // The section search can fail for reasons other than absence, but each failure is treated as
  // having no expression.
  VOID *Depex = nullptr;
  UINT64 DepexSize = 0;
  if (EFI_ERROR(FindFirstSection(Private, File, EFI_SECTION_PEI_DEPEX, &Depex, &DepexSize, nullptr))) {
    DEBUG((DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }
  return EvaluatePeimDepex(Private, (const UINT8 *)Depex, (UINTN)DepexSize);
}

}  // namespace

// Runs modules until a pass changes nothing more. The position lives in the instance rather than
// in locals, because a module that installs memory ends this call for good:
// MigrateToPermanentMemory does not return then, and a new call on the new stack continues from
// the same volume and module.
VOID PeiDispatcher(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_INSTANCE *Private) {
  if (Private->PeiMemoryInstalled && BootMode(Private) != BOOT_ON_S3_RESUME) {
    ShadowPass(Private);
  }
  // If A waits for a PPI that B, later in the order, installs, the first pass runs B and the
  // second runs A. A pass that leaves modules waiting but dispatches none ends the loop, as
  // another would find the same.
  do {
    // After the move this is the rest of an interrupted pass, so its two flags are kept; clearing
    // them would forget modules skipped before the move and could end the dispatch too early.
    if (Private->DispatcherReentered) {
      Private->DispatcherReentered = FALSE;
    } else {
      Private->ModuleLeftUndispatched = FALSE;
      Private->ModuleDispatchedThisPass = FALSE;
    }
    // Volumes reported during the pass are dispatched in it too.
    for (; Private->CurrentVolumeIndex < Private->FvCount; Private->CurrentVolumeIndex++) {
      PEI_FOUNDATION_FV_RECORD *CoreFvHandle = &Private->Fv[Private->CurrentVolumeIndex];
      ASSERT(CoreFvHandle != ((void *) 0));
      if (CoreFvHandle->VolumePpi != nullptr) {
        // When resuming in the middle of a volume the working copy is still valid, having moved
        // with the heap, and is not taken again.
        if (Private->CurrentModuleIndex == 0) {
          if (!CoreFvHandle->OrderBuilt) {
            BuildDispatchOrder(Private, CoreFvHandle);
          }
          CopyBytes(Private->CurrentFvFileHandles, CoreFvHandle->FvFileHandles,
                    sizeof(EFI_PEI_FILE_HANDLE) * kMaxPeimPerFv);
        }
        for (; Private->CurrentModuleIndex < kMaxPeimPerFv &&
               Private->CurrentFvFileHandles[Private->CurrentModuleIndex] != nullptr;
             Private->CurrentModuleIndex++) {
          UINTN Index = Private->CurrentModuleIndex;
          EFI_PEI_FILE_HANDLE File = Private->CurrentFvFileHandles[Index];
          Private->CurrentModuleFile = File;
          // This also steps over the module that installed the memory. If module 5 caused the
          // move, the resumed loop starts at 5 again, finds it no longer undispatched and goes on
          // to 6.
          if (CoreFvHandle->PeimState[Index] != PEIM_STATE_NOT_DISPATCHED) {
            continue;
          }
          if (!DependencyHolds(Private, File, Index)) {
            Private->ModuleLeftUndispatched = TRUE;
            continue;
          }
          EFI_FV_FILE_INFO Info;
          EFI_STATUS Status = CoreFvHandle->VolumePpi->GetFileInfo(CoreFvHandle->VolumePpi, File, &Info);
          ASSERT_EFI_ERROR(Status);
          EFI_PHYSICAL_ADDRESS EntryPoint = 0;
          // A file that wraps a firmware volume is opened instead of called. If that fails it
          // stays undispatched and is tried again in the next pass.
          if (Info.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
            if (EFI_ERROR(OpenFvImageFile(Private, CoreFvHandle, File))) {
              Private->ModuleLeftUndispatched = TRUE;
            } else {
              CoreFvHandle->PeimState[Index] = PEIM_STATE_DISPATCHED;
              Private->ModuleDispatchedThisPass = TRUE;
            }
          } else {
            UINT32 Authentication = 0;
            // A load failure leaves the state unchanged but does not by itself ask for another
            // pass; the module is tried again if something else causes one.
            if (EFI_ERROR(LoadImageForDispatch(Private, File, PEIM_STATE_NOT_DISPATCHED, &EntryPoint,
                                               &Authentication))) {
              continue;
            }
            ReportStatusCodeWithDataPei(EFI_PROGRESS_CODE, kPeiModuleBegin, (UINT64)(UINTN)File);
            if (VerifyPeim(Private, Authentication, CoreFvHandle->FvHandle, File) == EFI_SECURITY_VIOLATION) {
              Private->ModuleLeftUndispatched = TRUE;
            } else {
              // Marked before the call, since the module may change its own state while it runs,
              // to register for shadowing, and a later assignment would overwrite that.
              CoreFvHandle->PeimState[Index] = PEIM_STATE_DISPATCHED;
              CallModule(Private, File, EntryPoint);
              Private->ModuleDispatchedThisPass = TRUE;
            }
            ReportStatusCodeWithDataPei(EFI_PROGRESS_CODE, kPeiModuleEnd, (UINT64)(UINTN)File);
          }

          // Called on both sides of the notifications. The first call moves the phase if the
          // module installed memory, so that pending notifications run after the move; the second
          // covers a notification that installed it. Without a pending move each returns at once.
          MigrateToPermanentMemory(SecCoreData, Private);
          RunDispatchNotifications(Private);
          MigrateToPermanentMemory(SecCoreData, Private);
          // A module that registers once memory is installed already runs from its copy there, so
          // it is called a second time at the same entry point, without another load. On an S3
          // resume it runs in place and gets no second call.
          if (Private->PeiMemoryInstalled && CoreFvHandle->PeimState[Index] == PEIM_STATE_REGISTER_FOR_SHADOW &&
              BootMode(Private) != BOOT_ON_S3_RESUME) {
            CallModule(Private, File, EntryPoint);
            CoreFvHandle->PeimState[Index] = PEIM_STATE_DONE;
            RunDispatchNotifications(Private);
          }
        }
      }
      // The index must be back at zero, as that is what makes the next volume load its own order
      // into the working copy.
      Private->CurrentModuleIndex = 0;
      Private->CurrentModuleFile = nullptr;
      ZeroBytes(Private->CurrentFvFileHandles, sizeof(EFI_PEI_FILE_HANDLE) * kMaxPeimPerFv);
    }
    Private->CurrentVolumeIndex = 0;
  } while (Private->ModuleLeftUndispatched && Private->ModuleDispatchedThisPass);
}

namespace {

// Hands the HOB list to the DXE loader; without one, reports it and halts.
[[noreturn]] VOID EndOfPeiPhase(PEI_FOUNDATION_INSTANCE &PrivateData) {
  // An S3 resume may end the phase without installed memory; a normal boot may not.
  if (BootMode(&PrivateData) != BOOT_ON_S3_RESUME) {
    ASSERT(PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1)));
  }
  EFI_DXE_IPL_PPI *DxeIpl = nullptr;
  EFI_STATUS Status =
      PeiLocatePpiService(ServicesOf(&PrivateData), &gEfiDxeIplPpiGuid, 0, nullptr, (VOID **)&DxeIpl);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    ReportPeimStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kPeiNoDxeIplPpi);
    Halt();
  }
  DEBUG((DEBUG_INFO, "DXE IPL Entry\n"));
  // The loader is not expected to come back. The services it receives live in the frame of
  // PeiFoundationMain, which stays in place because this function does not return either.
  DxeIpl->Entry(DxeIpl, (EFI_PEI_SERVICES **)ServicesOf(&PrivateData), PrivateData.HobList);
  ASSERT_EFI_ERROR(EFI_LOAD_ERROR);
  Halt();
}

// Moves *Pointer by the heap's offset.
template <typename T>
VOID MoveByHeap(PEI_FOUNDATION_INSTANCE *Private, T **Pointer) {
  // The pointer must lead into the temporary heap, as the offset is applied without a test. With
  // the heap moved from 0x80000 up to 0x7F020000 the offset is 0x7EFA0000, and 0x80100 becomes
  // 0x7F020100.
  UINTN Address = (UINTN)*Pointer;
  *Pointer = (T *)(Private->HeapMovesUp ? Address + Private->HeapOffset : Address - Private->HeapOffset);
}

// The first re-entry, on the new stack: the instance's pointers follow the
// heap, the PHIT describes permanent memory, and the foundation continues
// from its own copy (in place on an S3 resume).
[[noreturn]] VOID FirstReentry(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_INSTANCE *OldInstance) {
  PEI_FOUNDATION_INSTANCE *Private = OldInstance;
  // The instance may itself have moved with the stack, and then the pointer stored in it still
  // names the services table of the old place.
  Private->ServicesPointer = &Private->Services;
  MoveByHeap(Private, &Private->HobList.Raw);
  MoveByHeap(Private, &Private->PpiData.PpiListPtrs);
  MoveByHeap(Private, &Private->CurrentFvFileHandles);
  MoveByHeap(Private, &Private->UnknownFvInfo);
  // Moved before the loop, which already works on the records in the new heap; the slice pointers
  // inside them still hold old addresses.
  MoveByHeap(Private, &Private->Fv);
  for (UINTN Index = 0; Index < kMaxFv; Index++) {
    MoveByHeap(Private, &Private->Fv[Index].PeimState);
    MoveByHeap(Private, &Private->Fv[Index].FvFileHandles);
  }
  MoveByHeap(Private, &Private->FileGuid);
  MoveByHeap(Private, &Private->FileHandles);
  // Sections decoded into pool memory moved with the heap: their cached
  // addresses follow, so that a later search never reads temporary RAM that
  // the reset-vector stage may have taken back.
  PEI_SECTION_CACHE &Cache = Private->SectionCache;
  UINTN HeapStart = (UINTN)SecCoreData->PeiTemporaryRamBase;
  for (UINTN Index = 0; Index < Cache.Count; Index++) {
    // One unsigned comparison checks both bounds: an address below the heap wraps to a huge value
    // and fails. With the heap at 0x80000 and 0x8000 long, 0x84000 gives 0x4000 and moves, while
    // outputs elsewhere keep their address.
    if ((UINTN)Cache.Output[Index] - HeapStart < SecCoreData->PeiTemporaryRamSize) {
      MoveByHeap(Private, &Cache.Output[Index]);
    }
  }
  StorePeiServicesPointer(ServicesOf(Private));

  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = Private->HobList.HandoffInformationTable;
  Handoff->EfiEndOfHobList = Private->HeapMovesUp ? Handoff->EfiEndOfHobList + Private->HeapOffset
                                                  : Handoff->EfiEndOfHobList - Private->HeapOffset;
  Handoff->EfiMemoryTop = Private->InstalledMemoryBegin + Private->InstalledMemoryLength;
  Handoff->EfiMemoryBottom = Private->InstalledMemoryBegin;
  // This top has already come down by the pages handed out between the installation and the move,
  // so they are not given out twice.
  Handoff->EfiFreeMemoryTop = Private->FreePhysicalMemoryTop;
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);

  // PPI descriptors and interfaces may lie in the heap, on the stack or in the gaps between them.
  // Each area moved by its own distance, so each is converted separately; a gap of size zero was
  // not copied.
  ConvertPpiPointers(Private, (UINTN)SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize,
                     Private->HeapOffset, Private->HeapMovesUp);
  ConvertPpiPointers(Private, (UINTN)SecCoreData->StackBase, SecCoreData->StackSize, Private->StackOffset,
                     Private->StackMovesUp);
  for (UINTN Hole = 0; Hole < kHoleCount; Hole++) {
    if (Private->HoleMemory[Hole].Size != 0) {
      ConvertPpiPointers(Private, Private->HoleMemory[Hole].Base, Private->HoleMemory[Hole].Size,
                         (UINTN)Private->HoleMemory[Hole].Offset, Private->HoleMemory[Hole].OffsetPositive);
    }
  }

  // From here page requests are served from the PHIT, so it has to be complete. The flag must also
  // be set before the foundation is loaded below, or the image would be left where it lies.
  Private->PeiMemoryInstalled = TRUE;
  Private->DispatcherReentered = TRUE;
  // The default is this image's own routine, which an S3 resume keeps. Any value but null tells
  // PeiFoundationMain that the next entry is the second re-entry.
  Private->ShadowedEntry = PeiFoundationMain;
  if (BootMode(Private) != BOOT_ON_S3_RESUME) {
    EFI_PEI_FILE_HANDLE CoreFile = nullptr;
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    UINT32 Authentication = 0;
    EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi = Private->Fv[0].VolumePpi;
    EFI_STATUS Status = VolumePpi->FindFileByType(VolumePpi, EFI_FV_FILETYPE_PEI_CORE, Private->Fv[0].FvHandle,
                                                  &CoreFile);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      // The foundation is loaded like a module to be shadowed, so a copy without relocations is
      // refused and the phase halts.
      Status = LoadImageForDispatch(Private, CoreFile, PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint, &Authentication);
      ASSERT_EFI_ERROR(Status);
    }
    if (EFI_ERROR(Status)) {
      Halt();
    }
    // The copy's main routine lies as far from its entry as this image's.
    Private->ShadowedEntry =
        (PEI_FOUNDATION_ENTRY)(UINTN)(EntryPoint + ((UINTN)PeiFoundationMain - (UINTN)KindraEntry));
  }
  // If this image has its entry at 0x1000 and its main routine at 0x1400, a copy entered at
  // 0x7F001000 is continued at 0x7F001400.
  Private->ShadowedEntry(SecCoreData, nullptr, Private);
  ASSERT(FALSE);
  Halt();
}

// Replaces the old image's descriptor of a volume PPI with this image's.
VOID ReplaceVolumePpi(PEI_FOUNDATION_INSTANCE *Private, const EFI_GUID *Format, EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  EFI_PEI_FIRMWARE_VOLUME_PPI *OldPpi = nullptr;
  // The old interface has to be fetched before the exchange, since the loop below recognises the
  // volumes that use it by its address.
  EFI_STATUS Status = PeiLocatePpiService(ServicesOf(Private), Format, 0, &OldDescriptor, (VOID **)&OldPpi);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  Status = PeiReInstallPpi(ServicesOf(Private), OldDescriptor, Descriptor);
  ASSERT_EFI_ERROR(Status);
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].VolumePpi == OldPpi) {
      Private->Fv[Index].VolumePpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Descriptor->Ppi;
    }
  }
}

}  // namespace

// The arguments tell the three entries apart: no old instance is the first entry, an old instance
// without ShadowedEntry is the first re-entry, and one with it is the second. No path returns, so
// an instance kept in this frame stays valid for the rest of the phase.
EFIAPI VOID PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                              PEI_FOUNDATION_INSTANCE *OldInstance) {
  PEI_FOUNDATION_INSTANCE PrivateData;
  if (OldInstance == nullptr) {
    InitializeFoundation(&PrivateData, SecCoreData);
    ReportPeimStatusCode(EFI_PROGRESS_CODE, kPeiCoreEntry);
    // The list handed over by the earlier stage can be installed only once the PPI database
    // exists.
    if (PpiList != nullptr) {
      EFI_STATUS Status = PeiInstallPpi(ServicesOf(&PrivateData), PpiList);
      ASSERT_EFI_ERROR(Status);
    }
    PeiDispatcher(SecCoreData, &PrivateData);
    EndOfPeiPhase(PrivateData);
  }
  if (OldInstance->ShadowedEntry == nullptr) {
    FirstReentry(SecCoreData, OldInstance);
  }

  // The second re-entry, in the copy: this frame holds the instance from now
  // on, with this image's services and PPIs.
  EFI_SEC_PEI_HAND_OFF HandOff;
  // Both records are copied because the originals may still lie in temporary RAM, which the
  // TemporaryRamDone call below can take away.
  CopyBytes(&PrivateData, OldInstance, sizeof PrivateData);
  CopyBytes(&HandOff, SecCoreData, sizeof HandOff);
  // These two PPIs may have been put into the table by modules since the start; the template would
  // overwrite them, so they are carried across.
  EFI_PEI_CPU_IO_PPI *CpuIo = PrivateData.Services.CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg = PrivateData.Services.PciCfg;
  PrivateData.Services = gPeiServicesTemplate;
  PrivateData.Services.CpuIo = CpuIo;
  PrivateData.Services.PciCfg = PciCfg;
  // The copied pointer still names the table in the old instance.
  PrivateData.ServicesPointer = &PrivateData.Services;
  StorePeiServicesPointer(ServicesOf(&PrivateData));
  // Without this the dispatcher would see the old request and start the move a second time.
  PrivateData.MigrationPending = FALSE;

  // The installed PPIs still point into the image the foundation ran from before. Exchanging them
  // here makes volume and image services run from this copy.
  ReplaceVolumePpi(&PrivateData, &gEfiFirmwareFileSystem2Guid, &gPeiFfs2FwVolDescriptor);
  ReplaceVolumePpi(&PrivateData, &gEfiFirmwareFileSystem3Guid, &gPeiFfs3FwVolDescriptor);
  EFI_STATUS Status = PeiReInstallPpi(ServicesOf(&PrivateData), PrivateData.LoadFileDescriptor, &gPeiLoadFileDescriptor);
  ASSERT_EFI_ERROR(Status);
  PrivateData.LoadFileDescriptor = &gPeiLoadFileDescriptor;

  EFI_PEI_TEMPORARY_RAM_DONE_PPI *TemporaryRamDone = nullptr;
  if (!EFI_ERROR(PeiLocatePpiService(ServicesOf(&PrivateData), &gEfiTemporaryRamDonePpiGuid, 0, nullptr,
                                     (VOID **)&TemporaryRamDone))) {
    TemporaryRamDone->TemporaryRamDone();
  }
  // Announced after the services and PPIs have been exchanged, so that modules waiting for memory
  // meet the new ones. Their queued notifications run before dispatching resumes.
  PeiInstallPpi(ServicesOf(&PrivateData), &mMemoryDiscovered);
  RunDispatchNotifications(&PrivateData);
  PeiDispatcher(&HandOff, &PrivateData);
  EndOfPeiPhase(PrivateData);
}

// The null instance marks the first entry. FirstReentry measures the distance from this function
// to PeiFoundationMain, so this has to stay the image's entry point.
IMAGE_EXPORT EFIAPI VOID KindraEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PeiFoundationMain(SecCoreData, PpiList, nullptr);
}
