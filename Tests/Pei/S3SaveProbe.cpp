// A test PEI module that plays, for an S3 resume, the parts that lie outside
// the system: it sets the boot mode of a resume (as the platform module does
// from the CMOS), and it leaves what the DXE phase and SMM would have saved
// before the sleep: the ACPI S3 context with its FACS, the boot script
// executor's record, and their lock boxes in the lock box page. Its own
// executor stands in for the boot script executor: it "runs" the script and
// returns into the resume routine on the stack it was handed. With SMRAM it
// adds the SMRAM description HOB, an SMM resume record whose entry returns
// into the boot script run, and an MM access PPI that reports each call.
//
// The test variable "S3SaveProbe" picks what goes wrong (0 when absent):
//   0 a 32-bit waking vector          1 only a real-mode waking vector
//   2 the script fails                3 a FACS with both vectors 0
//   4 a 64-bit vector of a version-2 FACS that asks for long mode
//   5 no lock box of the ACPI S3 context
//   6 no lock box of the executor's record
//   7 a context without a FACS        8 SMRAM, its resume record "SMMS3_32"
//   9 SMRAM, its resume record "SMMS3_64" (which a 64-bit module cannot
//     enter: the resume goes on without it)
//  10 no pool left once permanent memory is there
#include "PeiBootProbe.h"

#include <Guid/AcpiS3Context.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LockBoxLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/MmAccess.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

enum Scenario : UINT8 {
  kVector32 = 0,
  kVector16,
  kScriptFails,
  kNoVectors,
  kLongModeVector,
  kNoContextBox,
  kNoExecutorBox,
  kNoFacs,
  kSmram,
  kSmram64,
  kNoPool,
};

constinit const EFI_GUID mVariableGuid = PEI_BOOT_VARIABLE_GUID;
constexpr UINT32 kWakingVector32 = 0x9A000;
constexpr UINT32 kWakingVector16 = 0x9B000;
constexpr UINTN kStackSize = 0x4000;
// The page tables SMM's record names (never loaded from a 64-bit module).
constexpr UINT64 kSmmCr3 = 0x7C000;
// Room the executor gives the resume routine below the stack position it
// was handed.
constexpr UINTN kReturnStackRoom = 0x4000;

// What the DXE phase left in memory: the records, and the copies of them in
// the lock boxes (restored in place over the records, which are scribbled
// on before the resume).
struct SAVED_STATE {
  alignas(16) UINT8 Facs[ACPI_FACS_SIZE];
  ACPI_S3_CONTEXT Context;
  ACPI_S3_CONTEXT ContextCopy;
  BOOT_SCRIPT_EXECUTOR_VARIABLE Executor;
  BOOT_SCRIPT_EXECUTOR_VARIABLE ExecutorCopy;
  UINT64 ContextAddress;
  UINT64 ExecutorAddress;
  SMM_RESUME_RECORD SmmRecord;
  alignas(16) UINT8 ExecutorStack[kStackSize];
  alignas(16) UINT8 SmmStack[kStackSize];
};
// It lies at a fixed address, below the permanent memory of the scenario
// and above the boot volume, so that the debug lines name the same
// addresses on every run.
constexpr UINT64 kSavedStateAddress = 0x1F00000;
SAVED_STATE &Saved() { return *(SAVED_STATE *)(UINTN)kSavedStateAddress; }
constinit UINT8 mScenario = 0;

UINT8 ReadScenario(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  if (EFI_ERROR(PeiCallLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&Variables))) {
    return 0;
  }
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  EFI_STATUS Status = Variables->GetVariable(Variables, u"S3SaveProbe", &mVariableGuid, nullptr, &Size, &Value);
  return EFI_ERROR(Status) ? 0 : Value;
}

UINT64 Address(const VOID *P) { return (UINT64)(UINTN)P; }

// The executor's routine into a real-mode waking vector.
EFIAPI VOID EnterRealModeVector(UINT64 WakingVector, UINT64) {
  DEBUG((DEBUG_INFO, "S3SaveProbe: real-mode transfer to 0x%lx\n", WakingVector));
  MachineEnterWakingVector16((UINT32)WakingVector);
}

// The boot script executor: checks what it was handed, records the
// script's result and returns into the resume routine.
EFIAPI VOID RunBootScript(VOID *Context, VOID *State) {
  auto *ResumeState = (S3_RESUME_RETURN_STATE *)State;
  UINT8 Here;
  BOOLEAN OnItsStack = (UINTN)&Here >= (UINTN)Saved().ExecutorStack &&
                       (UINTN)&Here < (UINTN)Saved().ExecutorStack + sizeof Saved().ExecutorStack;
  DEBUG((DEBUG_INFO, "S3SaveProbe: the boot script runs: context %a, own stack %a, return selector 0x%x\n",
         Context == &Saved().Context ? "as saved" : "WRONG", OnItsStack ? "yes" : "NO",
         (UINTN)ResumeState->ReturnSelector));
  ResumeState->ScriptStatus = mScenario == kScriptFails ? EFI_DEVICE_ERROR : 0;
  ResumeState->RealModeTransfer = Address((VOID *)EnterRealModeVector);
  UINT64 Stack = ResumeState->ReturnStack & ~(UINT64)0xF;
  MachineAnnounceStack((VOID *)(UINTN)(Stack - kReturnStackRoom), kReturnStackRoom);
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)ResumeState->ReturnEntry, Context, State, (VOID *)(UINTN)Stack);
}

// The SMM resume code: returns into the boot script run, as its record
// says.
EFIAPI VOID SmmResume(VOID *Context, VOID *) {
  SMM_RESUME_RECORD &Record = Saved().SmmRecord;
  DEBUG((DEBUG_INFO, "S3SaveProbe: SMM resumes: context %a\n", Context == &Saved().Context ? "as saved" : "WRONG"));
  UINT64 Stack = Record.ReturnStackPointer & ~(UINT64)0xF;
  MachineAnnounceStack((VOID *)(UINTN)(Stack - kReturnStackRoom), kReturnStackRoom);
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)Record.ReturnEntryPoint, (VOID *)(UINTN)Record.ReturnContext1,
              (VOID *)(UINTN)Record.ReturnContext2, (VOID *)(UINTN)Stack);
}

// The MM access PPI over two regions: each call is reported.
EFI_STATUS Region(const CHAR8 *What, UINTN Index) {
  DEBUG((DEBUG_INFO, "S3SaveProbe: %a SMRAM region %d%a\n", What, Index, Index < 2 ? "" : ": none"));
  return Index < 2 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFIAPI EFI_STATUS MmOpen(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) { return Region("open", Index); }
EFIAPI EFI_STATUS MmClose(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return Region("close", Index);
}
EFIAPI EFI_STATUS MmLock(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) { return Region("lock", Index); }
EFIAPI EFI_STATUS MmCapabilities(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN *, EFI_MMRAM_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
constinit EFI_PEI_MM_ACCESS_PPI mMmAccess = {MmOpen, MmClose, MmLock, MmCapabilities, FALSE, FALSE};
constinit EFI_PEI_PPI_DESCRIPTOR mMmAccessDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMmAccessPpiGuid, &mMmAccess};

// Takes every pool block permanent memory has left.
EFIAPI EFI_STATUS DrainPool(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  VOID *Block = nullptr;
  UINTN Size = 0xFFF0;
  while (Size >= 8) {
    if (EFI_ERROR(PeiCallAllocatePool(Size, &Block))) {
      Size /= 2;
    }
  }
  DEBUG((DEBUG_INFO, "S3SaveProbe: no pool left\n"));
  return EFI_SUCCESS;
}
constinit EFI_PEI_NOTIFY_DESCRIPTOR mDrainPoolNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid,
    DrainPool};

// Writes the lock box page: the signature and the records, in order.
VOID SaveLockBoxes() {
  struct BOX {
    const EFI_GUID *Guid;
    const VOID *Original;
    const VOID *Copy;
    UINT32 Size;
    UINT64 Attributes;
  };
  const BOX Boxes[] = {
      {&gAcpiS3ContextGuid, &Saved().ContextAddress, &Saved().ContextAddress, sizeof(UINT64), 0},
      {&gAcpiS3ContextDataGuid, &Saved().Context, &Saved().ContextCopy, sizeof Saved().Context,
       LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE},
      {&gBootScriptExecutorVariableGuid, &Saved().ExecutorAddress, &Saved().ExecutorAddress, sizeof(UINT64), 0},
      {&gBootScriptExecutorDataGuid, &Saved().Executor, &Saved().ExecutorCopy, sizeof Saved().Executor,
       LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE},
  };
  auto *Page = (UINT8 *)(UINTN)LOCK_BOX_STORAGE_ADDRESS;
  ZeroBytes(Page, LOCK_BOX_STORAGE_SIZE);
  CopyBytes(Page, &LOCK_BOX_STORAGE_SIGNATURE, sizeof LOCK_BOX_STORAGE_SIGNATURE);
  UINT32 Slot = 0;
  for (const BOX &Box : Boxes) {
    if ((mScenario == kNoContextBox && Box.Guid == &gAcpiS3ContextGuid) ||
        (mScenario == kNoExecutorBox && Box.Guid == &gBootScriptExecutorVariableGuid)) {
      continue;
    }
    LOCK_BOX_RECORD Record = {*Box.Guid, Address(Box.Original), Address(Box.Copy), Box.Size, Box.Attributes};
    CopyBytes(Page + LOCK_BOX_RECORD_OFFSET + Slot * sizeof Record, &Record, sizeof Record);
    Slot++;
  }
}

VOID SaveState() {
  ZeroBytes(&Saved(), sizeof Saved());
  UINT8 *Facs = Saved().Facs;
  UINT32 Signature = ACPI_FACS_SIGNATURE, Length = ACPI_FACS_SIZE, Flags = 0;
  UINT32 Vector = mScenario == kNoVectors ? 0 : kWakingVector16;
  UINT64 XVector = mScenario == kVector16 || mScenario == kNoVectors ? 0 : kWakingVector32;
  UINT8 Version = 1;
  if (mScenario == kLongModeVector) {
    Version = 2;
    Flags = 0x3;
  }
  CopyBytes(Facs, &Signature, 4);
  CopyBytes(Facs + 4, &Length, 4);
  CopyBytes(Facs + ACPI_FACS_FIRMWARE_WAKING_VECTOR_OFFSET, &Vector, 4);
  CopyBytes(Facs + ACPI_FACS_FLAGS_OFFSET, &Flags, 4);
  CopyBytes(Facs + ACPI_FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET, &XVector, 8);
  Facs[ACPI_FACS_VERSION_OFFSET] = Version;

  Saved().ContextCopy = {mScenario == kNoFacs ? 0 : Address(Facs), 0x7E000, 0x7F000, Address(Saved().ExecutorStack),
                        sizeof Saved().ExecutorStack, 0x7D000};
  Saved().ExecutorCopy = {Address((VOID *)RunBootScript)};
  // The records themselves are not what was saved: the lock boxes put them
  // back in place.
  FillBytes(&Saved().Context, sizeof Saved().Context, 0xEE);
  FillBytes(&Saved().Executor, sizeof Saved().Executor, 0xEE);
  Saved().ContextAddress = Address(&Saved().Context);
  Saved().ExecutorAddress = Address(&Saved().Executor);
  SaveLockBoxes();

  if (mScenario == kSmram || mScenario == kSmram64) {
    SMM_RESUME_RECORD &Record = Saved().SmmRecord;
    CopyBytes(Record.Signature, mScenario == kSmram ? "SMMS3_32" : "SMMS3_64", 8);
    Record.ResumeEntryPoint = Address((VOID *)SmmResume);
    Record.StackBase = Address(Saved().SmmStack);
    Record.StackSize = sizeof Saved().SmmStack;
    Record.Cr3 = kSmmCr3;
    EFI_SMRAM_DESCRIPTOR Smram = {Address(&Record), Address(&Record), 0x100000, 0};
    AddGuidHobWithData(&gAcpiS3ContextGuid, &Smram, sizeof Smram);
    PeiCallInstallPpi(&mMmAccessDescriptor);
  }
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  mScenario = ReadScenario(PeiServices);
  EFI_BOOT_MODE Mode = 0;
  (*PeiServices)->GetBootMode(PeiServices, &Mode);
  if (Mode != BOOT_ON_S3_RESUME) {
    DEBUG((DEBUG_INFO, "S3SaveProbe: boot mode S3 resume\n"));
    (*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME);
  }
  SaveState();
  if (mScenario == kNoPool) {
    PeiCallNotifyPpi(&mDrainPoolNotify);
  }
  DEBUG((DEBUG_INFO, "S3SaveProbe: scenario %d saved\n", (UINTN)mScenario));
  return EFI_SUCCESS;
}
