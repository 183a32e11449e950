// The PI MP services PPI over the MP core.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MachineLib.h>

#include "MpInitLibInternal.h"

namespace {

// Implements the PEI MP services calls on the shared MP data: it counts and describes processors,
// runs procedures on APs, moves the boot role and enables or disables APs. Apart from PeiWhoAmI,
// the calls are accepted only from the boot processor. For a dispatch to all APs, entries are
// marked pending, work goes out through SendApWakeup, and WaitForAllAps polls the states and
// returns finished APs to idle. Dispatch calls block until the work is done or the time limit
// passes, after which the late APs are reset through ResetApToIdle.
constexpr UINT64 kApicBaseMsr = 0x1B;
constexpr UINT64 kApicBaseBsp = BIT8;

// The MP data when the caller is the boot processor; NULL otherwise.
CPU_MP_DATA *BspMpData() {
  // The check compares the caller's own table index with BspIndex, so a processor missing from the
  // table is refused as well. Callers turn the NULL into EFI_DEVICE_ERROR.
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (CpuMpData == nullptr || GetProcessorIndex(CpuMpData) != CpuMpData->BspIndex) {
    return nullptr;
  }
  return CpuMpData;
}

// Thread, core and package from an APIC ID, by CPUID's topology leaves.
VOID GetProcessorLocation(UINT32 ApicId, EFI_CPU_PHYSICAL_LOCATION *Location) {
  *Location = {};
  // CPUID is read on the calling processor, so its field widths are applied to whatever APIC ID is
  // passed in. If leaf 1 EDX bit 28 is clear, the location stays all zero.
  UINT32 Edx = 0;
  ReadCpuid(1, nullptr, nullptr, nullptr, &Edx);
  if ((Edx & (1u << 28)) == 0) {
    return;
  }
  UINT32 MaxLeaf = 0;
  ReadCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  UINT32 ThreadBits = 0, CoreBits = 0;
  UINT32 Eax = 0, Ebx = 0, Ecx = 0;
  if (MaxLeaf >= 0xB) {
    ReadCpuidSubleaf(0xB, 0, &Eax, &Ebx, &Ecx, nullptr);
  }
  // A processor can accept leaf 0xB and still report nothing there; EBX of 0 in the first subleaf
  // shows that, and the older leaves are used instead.
  if (MaxLeaf >= 0xB && Ebx != 0) {
    UINT32 LevelType = (Ecx >> 8) & 0xFF;
    ASSERT(LevelType == 0x01);
    ThreadBits = Eax & 0x1F;
    // Each level's EAX gives the shift to the next level up, with the bits of the lower levels
    // included. With 1 thread bit and a core level shift of 4, CoreBits is 3. The walk ends at the
    // first invalid level or after a fixed number of subleaves, leaving CoreBits 0 when no core
    // level is found.
    for (UINT32 SubLeaf = 1;; SubLeaf++) {
      ReadCpuidSubleaf(0xB, SubLeaf, &Eax, &Ebx, &Ecx, nullptr);
      LevelType = (Ecx >> 8) & 0xFF;
      if (LevelType == 0 || SubLeaf > 16) {
        break;
      }
      if (LevelType == 2) {
        CoreBits = (Eax & 0x1F) - ThreadBits;
        break;
      }
    }
  } else {
    ReadCpuid(1, nullptr, &Ebx, nullptr, nullptr);
    UINT32 MaxLogical = (Ebx >> 16) & 0xFF;
    UINT32 MaxCores = 1;
    if (MaxLeaf >= 4) {
      ReadCpuidSubleaf(4, 0, &Eax, nullptr, nullptr, nullptr);
      MaxCores = ((Eax >> 14) & 0xFFF) + 1;
    }
    ThreadBits = (UINT32)(HighestSetBit32(MaxLogical / MaxCores - 1) + 1);
    CoreBits = (UINT32)(HighestSetBit32(MaxCores - 1) + 1);
  }
  // With 1 thread bit and 3 core bits, APIC ID 0x15 splits into thread 1, core 2 and package 1. A
  // shift by 32 or more is undefined in C++, so the package is 0 when the lower fields fill the
  // whole ID.
  Location->Thread = ApicId & ((1u << ThreadBits) - 1);
  Location->Core = (ApicId >> ThreadBits) & ((1u << CoreBits) - 1);
  Location->Package = ThreadBits + CoreBits >= 32 ? 0 : ApicId >> (ThreadBits + CoreBits);
}

EFIAPI EFI_STATUS PeiGetNumberOfProcessors(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *,
                                           UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  return CountProcessors(NumberOfProcessors, NumberOfEnabledProcessors);
}

EFIAPI EFI_STATUS PeiGetProcessorInfo(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, UINTN ProcessorNumber,
                                      EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  return DescribeProcessor(ProcessorNumber, ProcessorInfoBuffer, nullptr);
}

// Waits for the dispatched APs, one after the other when RunOneByOne.
EFI_STATUS WaitForAllAps(CPU_MP_DATA *CpuMpData) {
  // Completion is judged by each entry's Pending flag and state rather than by DoneCount, which
  // every SendApWakeup sets back to zero.
  for (;;) {
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
      if (!State.Pending || GetProcessorState(&State) != ApStateFinished) {
        continue;
      }
      // Clearing Pending makes sure that an AP is counted once. It also takes the AP out of the
      // search below, which picks the next one still waiting in one-by-one mode.
      CpuMpData->CompletedCount++;
      State.Pending = FALSE;
      SetProcessorState(&State, ApStateIdle);
      if (CpuMpData->RunOneByOne) {
        for (UINT32 Next = 0; Next < CpuMpData->CpuCount; Next++) {
          if (CpuMpData->StateTable[Next].Pending) {
            SendApWakeup(CpuMpData, FALSE, Next, CpuMpData->BroadcastProcedure, CpuMpData->BroadcastArgument);
            break;
          }
        }
      }
    }
    if (CpuMpData->CompletedCount == CpuMpData->DispatchedCount) {
      return EFI_SUCCESS;
    }
    // Zero expected ticks mean no time limit. The completion test comes first, so work that
    // finishes in the same pass as the limit expires still counts as success.
    if (CpuMpData->ExpectedTicks != 0 &&
        TimeoutExpired(CpuMpData->ExpectedTicks, &CpuMpData->StartTick, &CpuMpData->ElapsedTicks)) {
      break;
    }
    MachinePause();
  }
  // Pending now marks the APs that did not finish and, in one-by-one mode, those never started.
  // Both are reset to idle, so the next dispatch does not find them busy.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuMpData->StateTable[Index].Pending) {
      ResetApToIdle(CpuMpData, Index);
      CpuMpData->StateTable[Index].Pending = FALSE;
    }
  }
  return EFI_TIMEOUT;
}

// Runs a procedure on all enabled APs and waits for them. Disabled APs are passed over, but a
// single AP that is neither idle nor disabled refuses the whole call before anything has been
// changed.
EFIAPI EFI_STATUS PeiStartupAllAPs(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, EFI_AP_PROCEDURE Procedure,
                                   BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (CpuMpData == nullptr || CpuMpData->CpuCount == 1) {
    return EFI_NOT_STARTED;
  }
  if (Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (GetProcessorIndex(CpuMpData) != CpuMpData->BspIndex) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN AnyEnabled = FALSE;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Index == CpuMpData->BspIndex) {
      continue;
    }
    AP_STATE State = GetProcessorState(&CpuMpData->StateTable[Index]);
    if (State == ApStateDisabled) {
      continue;
    }
    if (State != ApStateIdle) {
      return EFI_NOT_READY;
    }
    AnyEnabled = TRUE;
  }
  if (!AnyEnabled) {
    return EFI_NOT_STARTED;
  }
  // Pending is set for the idle APs only, and DispatchedCount must equal the number of flags set,
  // since WaitForAllAps ends when CompletedCount reaches it.
  CpuMpData->DispatchedCount = 0;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
    State.Pending = Index != CpuMpData->BspIndex && GetProcessorState(&State) == ApStateIdle ? TRUE : FALSE;
    if (State.Pending) {
      CpuMpData->DispatchedCount = CpuMpData->DispatchedCount + 1;
    }
  }
  CpuMpData->DoneCount = 0;
  CpuMpData->CompletedCount = 0;
  CpuMpData->BroadcastProcedure = Procedure;
  CpuMpData->BroadcastArgument = ProcedureArgument;
  CpuMpData->RunOneByOne = SingleThread;
  CpuMpData->FailedCpuList = nullptr;
  CpuMpData->ElapsedTicks = 0;
  // One time budget covers the whole dispatch. It starts before the first wake-up, so in
  // one-by-one mode the APs share it instead of each getting its own.
  CpuMpData->ExpectedTicks = MicrosecondsToTicks(TimeoutInMicroSeconds);
  StartTimeout(&CpuMpData->StartTick, &CpuMpData->ElapsedTicks);
  // Only the first pending AP is started here. WaitForAllAps starts the next whenever one
  // finishes, using the procedure and argument stored above.
  if (SingleThread) {
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      if (CpuMpData->StateTable[Index].Pending) {
        SendApWakeup(CpuMpData, FALSE, Index, Procedure, ProcedureArgument);
        break;
      }
    }
  } else {
    // Only the pending APs take the work: a disabled AP stays as it is.
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      // Each call waits until its AP has taken the work and then restores low memory, so the APs
      // start in turn but run side by side.
      if (CpuMpData->StateTable[Index].Pending) {
        SendApWakeup(CpuMpData, FALSE, Index, Procedure, ProcedureArgument);
      }
    }
  }
  return WaitForAllAps(CpuMpData);
}

EFIAPI EFI_STATUS PeiStartupThisAP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, EFI_AP_PROCEDURE Procedure,
                                   UINTN ProcessorNumber, UINTN TimeoutInMicroseconds, VOID *ProcedureArgument) {
  CPU_MP_DATA *CpuMpData = BspMpData();
  if (CpuMpData == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  // The reference is formed only after the range check, because the tests that follow read the
  // entry. A boot processor or disabled AP as target counts as an invalid parameter, a number out
  // of range as not found.
  PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[ProcessorNumber];
  if (Procedure == nullptr || ProcessorNumber == CpuMpData->BspIndex || GetProcessorState(&State) == ApStateDisabled) {
    return EFI_INVALID_PARAMETER;
  }
  State.FinishedFlag = nullptr;
  // This call keeps its timing in the AP's own entry, separate from the fields used by a dispatch
  // to all APs. A limit of 0 waits until the AP finishes.
  State.ElapsedTicks = 0;
  State.ExpectedTicks = MicrosecondsToTicks(TimeoutInMicroseconds);
  StartTimeout(&State.StartTick, &State.ElapsedTicks);
  SendApWakeup(CpuMpData, FALSE, ProcessorNumber, Procedure, ProcedureArgument);
  for (;;) {
    if (GetProcessorState(&State) == ApStateFinished) {
      // The AP leaves its entry finished; unless it is set back to idle, a later PeiStartupAllAPs
      // would return EFI_NOT_READY.
      SetProcessorState(&State, ApStateIdle);
      return EFI_SUCCESS;
    }
    if (State.ExpectedTicks != 0 && TimeoutExpired(State.ExpectedTicks, &State.StartTick, &State.ElapsedTicks)) {
      // ResetApToIdle stops the procedure by a reset start and leaves the AP idle, so it can be
      // given work again after the timeout.
      ResetApToIdle(CpuMpData, ProcessorNumber);
      return EFI_TIMEOUT;
    }
    MachinePause();
  }
}

// Runs on the chosen AP as its procedure. The roles are passed in the opposite order to the call
// in PeiSwitchBSP, each side giving its own record first and its partner's second.
EFIAPI VOID ApBecomeBsp(VOID *Argument) {
  auto *CpuMpData = (CPU_MP_DATA *)Argument;
  ExchangeRole(&CpuMpData->NewBspRole, &CpuMpData->OldBspRole);
}

EFIAPI EFI_STATUS PeiSwitchBSP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, UINTN ProcessorNumber,
                               BOOLEAN EnableOldBSP) {
  // The timer entry is read before it is masked, so that the end of the function can tell whether
  // to unmask it. Interrupts must stay off during the exchange, because an interrupt frame pushed
  // while two processors change stacks could corrupt them.
  const UINT32 LvtTimer = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  MaskApicTimer();
  const BOOLEAN InterruptState = SaveInterruptStateAndDisable();
  WriteApicRegister(XAPIC_LVT_LINT0_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET) | APIC_LVT_MASK);
  WriteApicRegister(XAPIC_LVT_LINT1_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET) | APIC_LVT_MASK);
  EFI_STATUS Status = EFI_SUCCESS;
  CPU_MP_DATA *CpuMpData = BspMpData();
  if (CpuMpData == nullptr) {
    Status = EFI_DEVICE_ERROR;
  } else if (ProcessorNumber >= CpuMpData->CpuCount) {
    Status = EFI_NOT_FOUND;
  } else if (ProcessorNumber == CpuMpData->BspIndex ||
             GetProcessorState(&CpuMpData->StateTable[ProcessorNumber]) == ApStateDisabled) {
    Status = EFI_INVALID_PARAMETER;
  } else if (GetProcessorState(&CpuMpData->StateTable[ProcessorNumber]) != ApStateIdle) {
    Status = EFI_NOT_READY;
  }
  if (!EFI_ERROR(Status)) {
    // Both role states must be clear and SwitchingBsp set before the AP is woken, as the exchange
    // and the AP's path after its procedure read them.
    CpuMpData->OldBspRole.State = 0;
    CpuMpData->NewBspRole.State = 0;
    CpuMpData->SwitchingBsp = TRUE;
    CpuMpData->NewBspIndex = ProcessorNumber;
    // Bit 8 of the APIC base MSR marks the boot processor. It is cleared here on the old one and
    // set after the exchange on the new one, since each processor can write only its own MSR.
    MachineWriteMsr(kApicBaseMsr, MachineReadMsr(kApicBaseMsr) & ~kApicBaseBsp);
    SendApWakeup(CpuMpData, FALSE, ProcessorNumber, ApBecomeBsp, CpuMpData);
    ExchangeRole(&CpuMpData->OldBspRole, &CpuMpData->NewBspRole);
    // Here on the new boot processor.
    MachineWriteMsr(kApicBaseMsr, MachineReadMsr(kApicBaseMsr) | kApicBaseBsp);
    // BspIndex still names the old boot processor here. SwitchingBsp may be cleared only when that
    // processor has reported finished, because it tests the flag on its way through
    // ApProcedureEntry.
    const UINT32 OldBsp = CpuMpData->BspIndex;
    while (GetProcessorState(&CpuMpData->StateTable[OldBsp]) != ApStateFinished) {
      MachinePause();
    }
    CpuMpData->SwitchingBsp = FALSE;
    SetProcessorState(&CpuMpData->StateTable[OldBsp], EnableOldBSP ? ApStateIdle : ApStateDisabled);
    CpuMpData->BspIndex = (UINT32)ProcessorNumber;
  }
  RestoreInterruptState(InterruptState);
  // Unmasks only a timer that was unmasked on entry. After a successful switch this runs on the
  // new boot processor, after a refused one on the caller.
  if ((LvtTimer & APIC_LVT_MASK) == 0) {
    UnmaskApicTimer();
  }
  return Status;
}

EFIAPI EFI_STATUS PeiEnableDisableAP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, UINTN ProcessorNumber,
                                     BOOLEAN EnableAP, UINT32 *HealthFlag) {
  CPU_MP_DATA *CpuMpData = BspMpData();
  if (CpuMpData == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The boot processor can be neither enabled nor disabled here, so it is rejected before the
  // range check.
  if (ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[ProcessorNumber];
  // Only the recorded state changes; no wake-up is sent. A disabled AP is then passed over by
  // PeiStartupAllAPs and refused by PeiStartupThisAP.
  SetProcessorState(&State, EnableAP ? ApStateIdle : ApStateDisabled);
  // The health flag is optional: without it the recorded health stays as it was, and with it only
  // the health bit is used.
  if (HealthFlag != nullptr) {
    State.Healthy = (*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0 ? TRUE : FALSE;
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS PeiWhoAmI(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, UINTN *ProcessorNumber) {
  if (ProcessorNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Open to APs as well, so it uses GetCpuMpData directly. An index equal to CpuCount means that
  // the caller's APIC ID is not in the table.
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  UINT32 Index = CpuMpData != nullptr ? GetProcessorIndex(CpuMpData) : 0;
  if (CpuMpData == nullptr || Index >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  *ProcessorNumber = Index;
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS CountProcessors(UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CPU_MP_DATA *CpuMpData = BspMpData();
  if (CpuMpData == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Enabled = 0;
  // The boot processor is included in both counts as long as its entry is not disabled; busy and
  // finished APs also count as enabled.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    Enabled += GetProcessorState(&CpuMpData->StateTable[Index]) != ApStateDisabled ? 1 : 0;
  }
  *NumberOfProcessors = CpuMpData->CpuCount;
  *NumberOfEnabledProcessors = Enabled;
  return EFI_SUCCESS;
}

// Shared by the PPI call, which passes no BIST pointer, and by callers that want the self-test
// result too. Both outputs are written only after all checks have passed.
EFIAPI EFI_STATUS DescribeProcessor(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                    UINT32 *BistResult) {
  CPU_MP_DATA *CpuMpData = BspMpData();
  if (CpuMpData == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorInfoBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  const PROCESSOR_INFO_ENTRY &Info = CpuMpData->CpuInfoTable[ProcessorNumber];
  PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[ProcessorNumber];
  ProcessorInfoBuffer->ProcessorId = Info.ApicId;
  ProcessorInfoBuffer->StatusFlag = (ProcessorNumber == CpuMpData->BspIndex ? PROCESSOR_AS_BSP_BIT : 0) |
                                    (State.Healthy ? PROCESSOR_HEALTH_STATUS_BIT : 0) |
                                    (GetProcessorState(&State) != ApStateDisabled ? PROCESSOR_ENABLED_BIT : 0);
  GetProcessorLocation(Info.ApicId, &ProcessorInfoBuffer->Location);
  if (BistResult != nullptr) {
    *BistResult = Info.BistResult;
  }
  return EFI_SUCCESS;
}

// The entries are matched to the interface's members by position, so their order must follow its
// declaration.
EFI_PEI_MP_SERVICES_PPI gCohortinMpServicesPpi = {
    PeiGetNumberOfProcessors, PeiGetProcessorInfo, PeiStartupAllAPs, PeiStartupThisAP,
    PeiSwitchBSP,             PeiEnableDisableAP,  PeiWhoAmI,
};
