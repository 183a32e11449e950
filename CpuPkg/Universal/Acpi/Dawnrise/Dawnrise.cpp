// Dawnrise: the S3 resume module. On every boot it installs the S3 resume
// PPI; on a resume from S3 the DXE loader calls that PPI in place of the DXE
// phase. It then restores the saved state from the lock boxes, opens SMRAM
// for the SMM resume code when there is SMRAM, hands the ACPI S3 context to
// the boot script executor that the DXE phase left in reserved memory, and,
// once the executor has replayed the boot script and returned, leaves the
// firmware for the operating system's waking vector.
#include <Guid/AcpiS3Context.h>
#include <Library/AcpiTimerLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/LockBoxLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Pi/PiStatusCode.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MmAccess.h>
#include <Ppi/S3Resume2.h>

namespace {

// Status codes of the resume path (the S3 class's values).
constexpr EFI_STATUS_CODE_VALUE kS3BootScriptCode = 0x03031005;   // to the executor / no state record
constexpr EFI_STATUS_CODE_VALUE kS3ScriptFailedCode = 0x03031003;
constexpr EFI_STATUS_CODE_VALUE kS3OsWakeCode = 0x03031006;        // to the waking vector
constexpr EFI_STATUS_CODE_VALUE kS3NoWakingVectorCode = 0x03031004;

// The module's own GDT: flat 32-bit code and data at 0x10 and 0x18, 16-bit
// code and data at 0x28 and 0x30, 64-bit code at 0x38.
alignas(16) constinit UINT64 mGdtEntries[9] = {
    0, 0, 0x00CF9B000000FFFF, 0x00CF93000000FFFF, 0, 0x008F9B000000FFFF, 0x008F93000000FFFF, 0x00AF9B000000FFFF, 0,
};
constexpr UINT16 kGdtLimit = sizeof mGdtEntries - 1;
static_assert(kGdtLimit == 0x47);
constexpr UINT16 kFlatCodeSelector32 = 0x10;
constexpr UINT16 kFlatDataSelector = 0x18;
constexpr UINT16 kCodeSelector64 = 0x38;

// The SMI to every other processor, then to this one.
constexpr UINT32 kSmiAllExcludingSelf = 0x000C4200;
constexpr UINT32 kSmiSelf = 0x00004200;

// Nothing can go on: the processor stays here.
[[noreturn]] VOID DeadLoop() {
  for (;;) {
    HaltCpu();
  }
}

VOID ReportS3Error(UINT32 Severity, EFI_STATUS_CODE_VALUE Value) {
  ReportPeimStatusCode(EFI_ERROR_CODE | Severity, Value);
}

// The processor's stack position of the caller's frame.
UINT64 CurrentStackPosition(VOID *Frame) { return (UINT64)(UINTN)Frame; }

// Loads the module's GDT and points the data selectors at its flat data
// descriptor, with interrupts off meanwhile.
VOID LoadModuleGdt() {
  BOOLEAN Interrupts = SaveInterruptStateAndDisable();
  IA32_DESCRIPTOR Gdtr = {kGdtLimit, (UINTN)mGdtEntries};
  MachineWriteGdtr(&Gdtr);
  MachineWriteDataSegments(kFlatDataSelector);
  RestoreInterruptState(Interrupts);
}

// The SMRAM description HOB's descriptor, or NULL when there is no SMRAM.
const EFI_SMRAM_DESCRIPTOR *SmramDescriptor() {
  const UINT8 *Hob = (const UINT8 *)FindGuidHob(&gAcpiS3ContextGuid, FetchHobList());
  if (Hob == nullptr || GET_GUID_HOB_DATA_SIZE(Hob) < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    return nullptr;
  }
  return (const EFI_SMRAM_DESCRIPTOR *)GET_GUID_HOB_DATA(Hob);
}

EFI_PEI_MM_ACCESS_PPI *LocateMmAccess() {
  EFI_PEI_MM_ACCESS_PPI *MmAccess = nullptr;
  if (EFI_ERROR(PeiCallLocatePpi(&gEfiPeiMmAccessPpiGuid, 0, nullptr, (VOID **)&MmAccess))) {
    return nullptr;
  }
  return MmAccess;
}

// Calls one of the MM access members for region 0, 1, ... until it fails.
VOID ForEveryRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess, EFI_PEI_MM_OPEN Operation) {
  EFI_PEI_SERVICES **PeiServices = (EFI_PEI_SERVICES **)LoadPeiServicesPointer();
  for (UINTN Index = 0; !EFI_ERROR(Operation(PeiServices, MmAccess, Index)); Index++) {
  }
}

// The FACS field at Offset, of Width bytes.
UINT64 FacsField(UINT64 Facs, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  CopyBytes(&Value, (const UINT8 *)(UINTN)Facs + Offset, Width);
  return Value;
}

constinit EFI_PEI_PPI_DESCRIPTOR mBootScriptDonePpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gBootScriptDonePpiGuid, nullptr};
constinit EFI_PEI_PPI_DESCRIPTOR mEndOfPeiPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &gEfiEndOfPeiSignalPpiGuid, nullptr};

}  // namespace

// Entered by the boot script executor on the stack it was handed in
// ReturnStack, once the script has run: leaves the firmware for the waking
// vector of the FACS. Does not return.
EFIAPI VOID S3ResumeBootOs(VOID *Context, VOID *State) {
  auto *AcpiS3Context = (ACPI_S3_CONTEXT *)Context;
  auto *PeiS3ResumeState = (S3_RESUME_RETURN_STATE *)State;
  if (!ASSERT_HOLDS(PeiS3ResumeState != ((void *) 0))) {
    DeadLoop();
  }
  IA32_DESCRIPTOR Idtr = PeiS3ResumeState->SavedIdtr;
  MachineWriteIdtr(&Idtr);
  if (PeiS3ResumeState->ScriptStatus != 0) {
    ReportS3Error(EFI_ERROR_MINOR, kS3ScriptFailedCode);
  }
  EFI_STATUS Status = PeiCallInstallPpi(&mBootScriptDonePpi);
  ASSERT_EFI_ERROR(Status);

  UINT64 Facs = AcpiS3Context != nullptr ? AcpiS3Context->AcpiFacsTable : 0;
  if (Facs != 0 && (UINT32)FacsField(Facs, 0, 4) == ACPI_FACS_SIGNATURE) {
    UINT32 WakingVector = (UINT32)FacsField(Facs, ACPI_FACS_FIRMWARE_WAKING_VECTOR_OFFSET, 4);
    UINT64 XWakingVector = FacsField(Facs, ACPI_FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET, 8);
    if (WakingVector != 0 || XWakingVector != 0) {
      Status = PeiCallInstallPpi(&mEndOfPeiPpi);
      ASSERT_EFI_ERROR(Status);
      ReportPeimStatusCode(EFI_PROGRESS_CODE, kS3OsWakeCode);
      if (XWakingVector != 0) {
        alignas(16) UINT8 Stack[128];
        DEBUG((DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs", Stack, sizeof Stack));
        UINT8 Version = (UINT8)FacsField(Facs, ACPI_FACS_VERSION_OFFSET, 1);
        UINT32 Flags = (UINT32)FacsField(Facs, ACPI_FACS_FLAGS_OFFSET, 4);
        if (Version == 2 && (Flags & 0x3) == 0x3) {
          DEBUG((DEBUG_INFO, "Transfer to 64bit OS waking vector - %x\r\n", XWakingVector));
          ReportS3Error(EFI_ERROR_MAJOR, kS3NoWakingVectorCode);
          DEBUG((DEBUG_ERROR, "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n"));
          ASSERT(FALSE);
          DeadLoop();
        }
        // Protected mode reaches no vector above 4 GiB.
        if (XWakingVector <= 0xFFFFFFFF) {
          DEBUG((DEBUG_INFO, "Transfer to 32bit OS waking vector - %x\r\n", XWakingVector));
          // The executor may have left a GDT of its own: the flat descriptors
          // the transfer goes through are the module's.
          LoadModuleGdt();
          MachineEnterWakingVector32((UINT32)XWakingVector, Stack + sizeof Stack);
        }
        DEBUG((DEBUG_ERROR, "The 32bit OS waking vector 0x%lx lies above 4 GiB\n", XWakingVector));
      } else {
        DEBUG((DEBUG_INFO, "Transfer to 16bit OS waking vector - %x\r\n", WakingVector));
        if (PeiS3ResumeState->RealModeTransfer != 0) {
          auto Transfer = (S3_REAL_MODE_TRANSFER)(UINTN)PeiS3ResumeState->RealModeTransfer;
          Transfer(WakingVector, 0);
        } else {
          DEBUG((DEBUG_ERROR, "The boot script executor left no real-mode transfer\n"));
        }
      }
    }
  }
  ReportS3Error(EFI_ERROR_MAJOR, kS3NoWakingVectorCode);
  DeadLoop();
}

// Runs the boot script: closes and locks SMRAM first (when there is SMRAM),
// then hands the ACPI S3 context and a return record to the executor on its
// own stack. Does not return.
EFIAPI VOID S3ResumeExecuteBootScript(VOID *Context, VOID *Executor) {
  auto *AcpiS3Context = (ACPI_S3_CONTEXT *)Context;
  auto *EfiBootScriptExecutorVariable = (BOOT_SCRIPT_EXECUTOR_VARIABLE *)Executor;
  DEBUG((DEBUG_INFO, "S3ResumeExecuteBootScript()\n"));
  if (SmramDescriptor() != nullptr) {
    SendIpiCommand(kSmiAllExcludingSelf, 0);
    SendIpiCommand(kSmiSelf, CurrentApicId());
    EFI_PEI_MM_ACCESS_PPI *MmAccess = LocateMmAccess();
    if (MmAccess != nullptr) {
      DEBUG((DEBUG_INFO, "Close all SMRAM regions before executing boot script\n"));
      ForEveryRegion(MmAccess, MmAccess->Close);
      DEBUG((DEBUG_INFO, "Lock all SMRAM regions before executing boot script\n"));
      ForEveryRegion(MmAccess, MmAccess->Lock);
    }
  }
  LoadModuleGdt();

  S3_RESUME_RETURN_STATE *PeiS3ResumeState = nullptr;
  EFI_STATUS Status = PeiCallAllocatePool(sizeof *PeiS3ResumeState, (VOID **)&PeiS3ResumeState);
  if (EFI_ERROR(Status) || PeiS3ResumeState == nullptr) {
    ReportS3Error(EFI_ERROR_MAJOR, kS3BootScriptCode);
    ASSERT_EFI_ERROR(Status);
    ASSERT(PeiS3ResumeState != ((void *) 0));
    DeadLoop();
  }
  DEBUG((DEBUG_INFO, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState));
  ZeroBytes(PeiS3ResumeState, sizeof *PeiS3ResumeState);
  PeiS3ResumeState->ReturnSelector = kFlatCodeSelector32;
  PeiS3ResumeState->ReturnEntry = (UINT64)(UINTN)S3ResumeBootOs;
  PeiS3ResumeState->ReturnStack = CurrentStackPosition(__builtin_frame_address(0));
  IA32_DESCRIPTOR Idtr;
  ReadIdtRegister(&Idtr);
  PeiS3ResumeState->SavedIdtr = Idtr;

  ReportPeimStatusCode(EFI_PROGRESS_CODE, kS3BootScriptCode);
  DEBUG((DEBUG_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  UINT64 StackBase = AcpiS3Context->BootScriptStackBase;
  UINT64 StackSize = AcpiS3Context->BootScriptStackSize;
  MachineAnnounceStack((VOID *)(UINTN)StackBase, (UINTN)StackSize);
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint,
              AcpiS3Context, PeiS3ResumeState, (VOID *)(UINTN)(StackBase + StackSize));
  DeadLoop();
}

namespace {

// Gives the SMM resume code its way back into the boot script run and
// enters it on its own stack. Returns when the record is of neither kind or
// the transfer cannot be made.
VOID ResumeThroughSmm(const EFI_SMRAM_DESCRIPTOR *Smram, ACPI_S3_CONTEXT *AcpiS3Context,
                      BOOT_SCRIPT_EXECUTOR_VARIABLE *Executor) {
  EFI_PEI_MM_ACCESS_PPI *MmAccess = LocateMmAccess();
  if (MmAccess != nullptr) {
    ForEveryRegion(MmAccess, MmAccess->Open);
  }
  auto *SmmS3ResumeState = (SMM_RESUME_RECORD *)(UINTN)Smram->CpuStart;
  SmmS3ResumeState->ReturnCs = MachineReadCodeSegment();
  SmmS3ResumeState->ReturnEntryPoint = (UINT64)(UINTN)S3ResumeExecuteBootScript;
  SmmS3ResumeState->ReturnContext1 = (UINT64)(UINTN)AcpiS3Context;
  SmmS3ResumeState->ReturnContext2 = (UINT64)(UINTN)Executor;
  SmmS3ResumeState->ReturnStackPointer = CurrentStackPosition(__builtin_frame_address(0));

  UINT64 Signature;
  CopyBytes(&Signature, SmmS3ResumeState->Signature, sizeof Signature);
  DEBUG((DEBUG_INFO, "SMM S3 Signature                = %x\n", Signature));
  DEBUG((DEBUG_INFO, "SMM S3 Stack Base               = %x\n", SmmS3ResumeState->StackBase));
  DEBUG((DEBUG_INFO, "SMM S3 Stack Size               = %x\n", SmmS3ResumeState->StackSize));
  DEBUG((DEBUG_INFO, "SMM S3 Resume Entry Point       = %x\n", SmmS3ResumeState->ResumeEntryPoint));
  DEBUG((DEBUG_INFO, "SMM S3 CR0                      = %x\n", SmmS3ResumeState->Cr0));
  DEBUG((DEBUG_INFO, "SMM S3 CR3                      = %x\n", SmmS3ResumeState->Cr3));
  DEBUG((DEBUG_INFO, "SMM S3 CR4                      = %x\n", SmmS3ResumeState->Cr4));
  DEBUG((DEBUG_INFO, "SMM S3 Return CS                = %x\n", SmmS3ResumeState->ReturnCs));
  DEBUG((DEBUG_INFO, "SMM S3 Return Entry Point       = %x\n", SmmS3ResumeState->ReturnEntryPoint));
  DEBUG((DEBUG_INFO, "SMM S3 Return Context1          = %x\n", SmmS3ResumeState->ReturnContext1));
  DEBUG((DEBUG_INFO, "SMM S3 Return Context2          = %x\n", SmmS3ResumeState->ReturnContext2));
  DEBUG((DEBUG_INFO, "SMM S3 Return Stack Pointer     = %x\n", SmmS3ResumeState->ReturnStackPointer));
  DEBUG((DEBUG_INFO, "SMM S3 Smst                     = %x\n", SmmS3ResumeState->Smst));

  UINT64 StackTop = SmmS3ResumeState->StackBase + SmmS3ResumeState->StackSize;
  if (CompareBytes(SmmS3ResumeState->Signature, "SMMS3_32", 8) == 0) {
    MachineAnnounceStack((VOID *)(UINTN)SmmS3ResumeState->StackBase, (UINTN)SmmS3ResumeState->StackSize);
    SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)SmmS3ResumeState->ResumeEntryPoint, AcpiS3Context, nullptr,
                (VOID *)(UINTN)StackTop);
  } else if (CompareBytes(SmmS3ResumeState->Signature, "SMMS3_64", 8) == 0) {
    // The transfer into 64-bit paging is one that 32-bit code makes: from
    // this 64-bit module it fails and comes back. SMM's page tables are not
    // loaded for it, as this code would go on running under them.
    LoadModuleGdt();
    SwitchTo64BitPaging(kCodeSelector64, SmmS3ResumeState->ResumeEntryPoint, (UINT64)(UINTN)AcpiS3Context, 0,
                        StackTop);
  }
}

}  // namespace

// The S3 resume PPI's member: restores the saved state and goes on to the
// boot script and the waking vector. Does not return.
EFIAPI EFI_STATUS S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *) {
  DEBUG((DEBUG_INFO, "Enter S3 PEIM\r\n"));
  UINT64 Address = 0;
  UINTN Length = sizeof Address;
  EFI_STATUS Status = RestoreLockBox(&gAcpiS3ContextGuid, &Address, &Length);
  ASSERT_EFI_ERROR(Status);
  Status = RestoreLockBox(&gAcpiS3ContextDataGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  auto *AcpiS3Context = (ACPI_S3_CONTEXT *)(UINTN)Address;
  ASSERT(AcpiS3Context != ((void *) 0));

  Address = 0;
  Length = sizeof Address;
  Status = RestoreLockBox(&gBootScriptExecutorVariableGuid, &Address, &Length);
  ASSERT_EFI_ERROR(Status);
  Status = RestoreLockBox(&gBootScriptExecutorDataGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  auto *EfiBootScriptExecutorVariable = (BOOT_SCRIPT_EXECUTOR_VARIABLE *)(UINTN)Address;
  ASSERT(EfiBootScriptExecutorVariable != ((void *) 0));
  if (AcpiS3Context == nullptr || EfiBootScriptExecutorVariable == nullptr) {
    DeadLoop();
  }

  // A context without a FACS has no vector to show.
  UINT64 Facs = AcpiS3Context->AcpiFacsTable;
  DEBUG((DEBUG_INFO, "AcpiS3Context = %x\n", AcpiS3Context));
  DEBUG((DEBUG_INFO, "Waking Vector = %x\n",
         Facs != 0 ? (UINT32)FacsField(Facs, ACPI_FACS_FIRMWARE_WAKING_VECTOR_OFFSET, 4) : 0));
  DEBUG((DEBUG_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", AcpiS3Context->AcpiFacsTable));
  DEBUG((DEBUG_INFO, "AcpiS3Context->IdtrProfile = %x\n", AcpiS3Context->IdtrProfile));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n", AcpiS3Context->S3NvsPageTableAddress));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n", AcpiS3Context->S3DebugBufferAddress));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackBase = %x\n", AcpiS3Context->BootScriptStackBase));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackSize = %x\n", AcpiS3Context->BootScriptStackSize));
  DEBUG((DEBUG_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
         EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint));

  Status = RestoreAllLockBoxInPlace();
  ASSERT_EFI_ERROR(Status);

  const EFI_SMRAM_DESCRIPTOR *Smram = SmramDescriptor();
  if (Smram != nullptr) {
    ResumeThroughSmm(Smram, AcpiS3Context, EfiBootScriptExecutorVariable);
  }
  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_SUCCESS;
}

namespace {

constinit EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};
constinit EFI_PEI_PPI_DESCRIPTOR mS3ResumePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiS3Resume2PpiGuid, &mS3ResumePpi};

}  // namespace

// Finds the ACPI timer, makes sure the lock box page has its signature and
// installs the S3 resume PPI.
EFI_STATUS EFIAPI DawnriseEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  AcpiTimerLibConstructor();
  LockBoxStorageInit();
  EFI_STATUS Status = PeiCallInstallPpi(&mS3ResumePpiDescriptor);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return DawnriseEntry(FileHandle, PeiServices);
}
