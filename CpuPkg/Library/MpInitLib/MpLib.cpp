// The MP core: the first count of the processors, the wake-up of the
// application processors through the start-up code, and the AP procedure.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/TimerLib.h>
#include <Pi/PiHob.h>

#include "MpInitLibInternal.h"

namespace {

// Builds the shared MP data, starts and counts the application processors (APs), and hands them
// work. MpInitialize allocates the data and publishes its pointer in a GUID HOB, where
// GetCpuMpData finds it again. Work travels through StateTable: SendApWakeup stores the procedure,
// marks the entry ready, sets its start word and, where a reset start is needed, sends INIT and
// start-up IPIs. The AP then enters ApProcedureEntry, clears the word, runs the procedure, reports
// through its state and DoneCount, and parks. InitFlag tells both sides whether a start belongs to
// the first count, a reconfiguration or normal dispatch, so it must be set before the wake-up.
constexpr EFI_GUID kCpuMpDataHobGuid = CPU_MP_DATA_HOB_GUID;
constexpr UINT32 kTokenProcessorCount = 13;
constexpr UINT32 kTokenApTimeLimit = 14;
constexpr UINT64 kAcpiTimerFrequency = 3579545;
constexpr UINT64 kLowMemoryEnd = 0x100000;
constexpr UINT32 kResourceProtected = 0x80 | 0x100 | 0x200;
constexpr UINT32 kEferMsr = 0xC0000080;
constexpr UINT64 kEferNxe = BIT11;
constexpr UINTN kCr0Paging = 0x80000000u;

UINT32 LibPcdGet32(UINT32 TokenNumber) { return PcdGet32ByToken(TokenNumber); }

// A locked compare-exchange; returns the value found.
UINT32 InterlockedCompareExchange32(volatile UINT32 *Value, UINT32 Compare, UINT32 Exchange) {
  return __sync_val_compare_and_swap(Value, Compare, Exchange);
}

VOID SaveRegisters(SAVED_REGISTERS *Registers) {
  Registers->Cr0 = MachineReadCr0();
  Registers->Cr3 = MachineReadCr3();
  Registers->Cr4 = MachineReadCr4();
}

VOID RestoreRegisters(const SAVED_REGISTERS *Registers) {
  MachineWriteCr0(Registers->Cr0);
  MachineWriteCr3(Registers->Cr3);
  MachineWriteCr4(Registers->Cr4);
}

// Must run on the processor it describes, because both APIC IDs are read from the executing CPU.
// The boot processor fills entry 0 this way, and each AP fills its own entry during the first
// count.
VOID InitializeProcessorEntry(CPU_MP_DATA *CpuMpData, UINT32 Index, UINT32 Bist, UINT64 StackTop) {
  PROCESSOR_INFO_ENTRY &Info = CpuMpData->CpuInfoTable[Index];
  PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
  Info.InitialApicId = ReadInitialApicId();
  Info.ApicId = CurrentApicId();
  Info.BistResult = Bist;
  Info.StackTop = StackTop;
  State.Pending = FALSE;
  State.Healthy = Bist == 0 ? TRUE : FALSE;
  // 0xFF is the broadcast destination in xAPIC mode, so an ID of 255 or more needs x2APIC. The
  // flag is shared and several APs may be here at once, hence DataLock, which has to be
  // initialised before the first call.
  if (Info.InitialApicId >= 0xFF) {
    LockSpinLock(&CpuMpData->DataLock);
    CpuMpData->ForceX2Apic = TRUE;
    UnlockSpinLock(&CpuMpData->DataLock);
  }
  // SetProcessorState takes EntryLock, so the lock has to be initialised before the state is set.
  InitSpinLock(&State.EntryLock);
  SetProcessorState(&State, ApStateIdle);
}

// The highest 4 KiB aligned system memory below 1 MiB that no allocation
// uses, for the start-up code; all ones when there is none.
UINT64 FindWakeupBuffer(UINTN Size) {
  // Resource descriptors are taken in list order, and within each the search goes downwards. A
  // start-up IPI carries only a page number, so the result has to be 4 KiB aligned and below 1
  // MiB: 0x9F000, for instance, is sent as vector 0x9F.
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)FetchHobList(); Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    // A zero length would never advance the walk, so it ends the search instead of looping
    // forever.
    if (Hob->HobLength == 0) {
      break;
    }
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      continue;
    }
    auto *Resource = (EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
    if (Resource->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY || (Resource->ResourceAttribute & kResourceProtected) != 0 ||
        Resource->PhysicalStart >= kLowMemoryEnd) {
      continue;
    }
    UINT64 Top = Resource->PhysicalStart + Resource->ResourceLength;
    if (Top > kLowMemoryEnd) {
      Top = kLowMemoryEnd;
    }
    // With memory from 0 to 0xA0000 and a Size of 0x1000, the first candidate is 0x9F000; if an
    // allocation overlaps it, Top drops to 0x9F000 and 0x9E000 is tried next. Testing Top against
    // Size first keeps the subtraction from wrapping below zero.
    while (Top >= Size) {
      UINT64 Candidate = (Top - Size) & ~0xFFFull;
      if (Candidate < Resource->PhysicalStart) {
        break;
      }
      BOOLEAN Overlaps = FALSE;
      for (auto *Alloc = (EFI_HOB_GENERIC_HEADER *)FetchHobList();
           Alloc != nullptr && Alloc->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Alloc->HobLength != 0;
           Alloc = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Alloc + Alloc->HobLength)) {
        if (Alloc->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
          continue;
        }
        auto *Memory = (EFI_HOB_MEMORY_ALLOCATION *)Alloc;
        UINT64 Start = Memory->AllocDescriptor.MemoryBaseAddress;
        UINT64 End = Start + Memory->AllocDescriptor.MemoryLength;
        // Both ranges exclude their end, so an allocation that merely touches the candidate does
        // not count as an overlap.
        if (Candidate < End && Start < Candidate + Size) {
          Overlaps = TRUE;
          break;
        }
      }
      if (!Overlaps) {
        return Candidate;
      }
      Top -= Size;
    }
  }
  return ~0ull;
}

// The exchange record as the start-up code reads it.
VOID FillExchangeRecord(CPU_MP_DATA *CpuMpData) {
  // Filled anew for each reset start, because SendApWakeup puts the previous low memory contents
  // back afterwards. The descriptor tables, selectors and CR3 are read from the calling processor,
  // so the APs begin in its environment.
  AP_STARTUP_EXCHANGE *Exchange = CpuMpData->ExchangeRecord;
  ZeroBytes(Exchange, sizeof *Exchange);
  Exchange->StackBase = (UINT64)(UINTN)CpuMpData->MpBuffer;
  // Two values share this field: the stack size in the low 32 bits and the processor limit in the
  // high 32. A stack size of 0x8000 with a limit of 4 would give 0x400008000.
  Exchange->StackSizePerAp = CpuMpData->ApStackSize | ((UINT64)CpuMpData->ProcessorLimit << 32);
  Exchange->ApProcedure = (UINT64)(UINTN)ApProcedureEntry;
  MachineReadGdtr(&Exchange->Gdtr);
  MachineReadIdtr(&Exchange->Idtr);
  Exchange->WakeupBufferBase = CpuMpData->WakeupBuffer;
  Exchange->LongModeEntryOffset = CpuMpData->StartupCodeMap.LongModeEntryOffset;
  Exchange->CodeSelector = MachineReadCodeSegment();
  Exchange->DataSelector = MachineReadDataSegment();
  UINT32 MaxExtended = 0, Edx = 0;
  ReadCpuid(0x80000000, &MaxExtended, nullptr, nullptr, nullptr);
  if (MaxExtended >= 0x80000001) {
    ReadCpuid(0x80000001, nullptr, nullptr, nullptr, &Edx);
  }
  // NX is requested only if paging is on, CPUID reports the feature (leaf 0x80000001, EDX bit 20)
  // and this processor has EFER.NXE set. Edx stays 0 when the extended leaf is absent, which also
  // keeps the MSR from being read there.
  Exchange->NxEnable = (MachineReadCr0() & kCr0Paging) != 0 && (Edx & (1u << 20)) != 0 &&
                               (MachineReadMsr(kEferMsr) & kEferNxe) != 0
                           ? 1
                           : 0;
  Exchange->PageTableBase = MachineReadCr3();
  Exchange->InitMode = CpuMpData->InitFlag;
  Exchange->CpuTable = (UINT64)(UINTN)CpuMpData->CpuInfoTable;
  Exchange->MpData = (UINT64)(UINTN)CpuMpData;
  Exchange->FpuInitRoutine = (UINT64)(UINTN)FpuInitialize;
}

// The AP clears its start word in ApProcedureEntry, so a return means it has left the low-memory
// start-up code. There is no time limit: an AP that never starts holds the caller here.
VOID WaitForSignalCleared(volatile UINT32 *Signal) {
  while (*Signal != 0) {
    MachinePause();
  }
}

// The first count: APs report by DoneCount until all the limit allows have
// come, or the time limit (token 14) has passed.
VOID TimedWaitForApFinish(CPU_MP_DATA *CpuMpData) {
  // The limit includes the boot processor, which never reports: a limit of 8 means waiting for 7
  // APs. MpInitialize has already turned away a limit of 0, which would wrap here.
  const UINT32 FinishedApLimit = LibPcdGet32(kTokenProcessorCount) - 1;
  const UINT32 TimeLimit = LibPcdGet32(kTokenApTimeLimit);
  // A time limit of 0 skips this wait entirely, unlike the dispatch calls, where zero expected
  // ticks mean waiting without a limit.
  if (TimeLimit == 0) {
    return;
  }
  CpuMpData->ExpectedTicks = MicrosecondsToTicks(TimeLimit);
  CpuMpData->ElapsedTicks = 0;
  StartTimeout(&CpuMpData->StartTick, &CpuMpData->ElapsedTicks);
  while (CpuMpData->DoneCount < FinishedApLimit &&
         !TimeoutExpired(CpuMpData->ExpectedTicks, &CpuMpData->StartTick, &CpuMpData->ElapsedTicks)) {
    MachinePause();
  }
  if (CpuMpData->DoneCount >= FinishedApLimit) {
    DEBUG((DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n", "TimedWaitForApFinish",
           FinishedApLimit, CpuMpData->ElapsedTicks * 1000000 / kAcpiTimerFrequency));
  }
}

// DoneCount is zeroed by each SendApWakeup, so Count is the number of reports since the latest
// wake-up, not a running total.
VOID WaitForDoneCount(CPU_MP_DATA *CpuMpData, UINT32 Count) {
  while (CpuMpData->DoneCount < Count) {
    MachinePause();
  }
}

// An AP that has run a procedure is left in the finished state, while PeiStartupAllAPs accepts
// only idle or disabled APs. This returns them to idle after the library's own broadcasts.
VOID SetAllApsIdle(CPU_MP_DATA *CpuMpData) {
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Index != CpuMpData->BspIndex) {
      SetProcessorState(&CpuMpData->StateTable[Index], ApStateIdle);
    }
  }
}

// Sorts the processors by APIC ID; each processor's state entry moves with
// its information entry, so that both still describe one processor.
VOID SortApicId(CPU_MP_DATA *CpuMpData) {
  // A selection sort on the live tables, so it may run only when the counted APs have reported and
  // no longer write their entries. The start word pointer and saved registers travel with the
  // state entry, and an AP looks its entry up by APIC ID, so it still finds its own after the
  // move.
  const UINT32 Count = CpuMpData->CpuCount;
  for (UINT32 Index = 0; Index + 1 < Count; Index++) {
    UINT32 Lowest = Index;
    for (UINT32 Other = Index + 1; Other < Count; Other++) {
      if (CpuMpData->CpuInfoTable[Other].ApicId < CpuMpData->CpuInfoTable[Lowest].ApicId) {
        Lowest = Other;
      }
    }
    if (Lowest != Index) {
      PROCESSOR_INFO_ENTRY Info = CpuMpData->CpuInfoTable[Index];
      CpuMpData->CpuInfoTable[Index] = CpuMpData->CpuInfoTable[Lowest];
      CpuMpData->CpuInfoTable[Lowest] = Info;
      PROCESSOR_STATE_ENTRY State;
      CopyBytes(&State, &CpuMpData->StateTable[Index], sizeof State);
      CopyBytes(&CpuMpData->StateTable[Index], &CpuMpData->StateTable[Lowest], sizeof State);
      CopyBytes(&CpuMpData->StateTable[Lowest], &State, sizeof State);
    }
  }
  // The sort may have moved the boot processor away from entry 0, so its index is looked up again
  // by the ID of the processor running this code.
  const UINT32 BspApicId = ReadInitialApicId();
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (CpuMpData->CpuInfoTable[Index].ApicId == BspApicId) {
      CpuMpData->BspIndex = Index;
    }
  }
}

EFIAPI VOID WriteAllMtrrsProcedure(VOID *Snapshot) { WriteAllMtrrs((const MTRR_SNAPSHOT *)Snapshot); }
EFIAPI VOID EnableX2ApicProcedure(VOID *) { EnableX2ApicOnProcessor(); }

}  // namespace

// Multiplies before dividing to keep the fraction until the end: 1000 microseconds give 3579
// ticks. Even 1 microsecond gives 3, so a short limit does not turn into the 0 that the dispatch
// calls read as no limit.
UINT64 MicrosecondsToTicks(UINTN Microseconds) { return (UINT64)Microseconds * kAcpiTimerFrequency / 1000000; }

VOID StartTimeout(UINT64 *StartTick, UINT64 *ElapsedTicks) {
  *StartTick = ReadPmTimer();
  *ElapsedTicks = 0;
}

// Adds the ticks since the previous call to the running total, then makes the current reading the
// new start. The difference is masked to 24 bits, so one wrap of the timer is harmless: from
// 0xFFFFF0 to 0x000010 counts as 0x20 ticks. Callers must poll more often than the counter wraps,
// about every 4.7 seconds, or whole turns are lost.
BOOLEAN TimeoutExpired(UINT64 ExpectedTicks, UINT64 *StartTick, UINT64 *ElapsedTicks) {
  const UINT64 Now = ReadPmTimer();
  *ElapsedTicks += (Now - *StartTick) & 0xFFFFFF;
  *StartTick = Now;
  return *ElapsedTicks >= ExpectedTicks ? TRUE : FALSE;
}

CPU_MP_DATA *GetCpuMpData() {
  // The HOB body holds a pointer to the MP data, not the data itself, so every caller works on the
  // same tables. NULL means that no MP data has been published yet.
  VOID *Hob = FindGuidHob(&kCpuMpDataHobGuid, FetchHobList());
  if (Hob == nullptr) {
    return nullptr;
  }
  CPU_MP_DATA *Data;
  CopyBytes(&Data, (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE), sizeof Data);
  return Data;
}

// Returns CpuCount, one past the last valid index, when the executing processor's APIC ID is not
// in the table. Callers that can meet this case have to compare the result before they index with
// it.
UINT32 GetProcessorIndex(const CPU_MP_DATA *CpuMpData) {
  const UINT32 ApicId = CurrentApicId();
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuMpData->CpuInfoTable[Index].ApicId == ApicId) {
      return Index;
    }
  }
  return CpuMpData->CpuCount;
}

VOID SetProcessorState(PROCESSOR_STATE_ENTRY *Entry, AP_STATE State) {
  LockSpinLock(&Entry->EntryLock);
  Entry->State = State;
  UnlockSpinLock(&Entry->EntryLock);
}

AP_STATE GetProcessorState(PROCESSOR_STATE_ENTRY *Entry) { return (AP_STATE)Entry->State; }

VOID SendApWakeup(CPU_MP_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
                  VOID *Argument) {
  // Cleared before any AP can be woken, so that the reports counted afterwards belong to this
  // wake-up or to APs still running from an earlier one.
  CpuMpData->DoneCount = 0;
  // A halted AP can be brought back only by INIT, and outside normal dispatch the APs must pass
  // through the start-up code whatever the park mode.
  const BOOLEAN ResetVectorRequired =
      CpuMpData->ApParkMode == ApParkHlt || CpuMpData->InitFlag != ApInitComplete ? TRUE : FALSE;
  if (ResetVectorRequired) {
    // The low-memory area is searched for once and then reused; all ones marks it as not chosen
    // yet. The size is rounded up to whole pages, and the exchange record sits directly behind the
    // start-up code.
    if (CpuMpData->WakeupBuffer == ~0ull) {
      const UINTN Size = (kApStartupCodeSize + kExchangeRecordSize + 0xFFF) & ~(UINTN)0xFFF;
      CpuMpData->WakeupBuffer = FindWakeupBuffer(Size);
      if (CpuMpData->WakeupBuffer == ~0ull) {
        // Without memory below 1 MiB no AP can be started: say so and stop.
        DEBUG((DEBUG_ERROR, "MpInitLib: no system memory below 1 MiB for the AP start-up code\n"));
        ASSERT(CpuMpData->WakeupBuffer != ~0ull);
        // The assertion may be compiled out, so the stop is made explicit. The loop halts again
        // should something other than a maskable interrupt wake the processor.
        MachineDisableInterrupts();
        for (;;) {
          MachineHalt();
        }
      }
      DEBUG((DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", (UINT32)CpuMpData->WakeupBuffer,
             (UINT32)Size));
      CpuMpData->ExchangeRecord = (AP_STARTUP_EXCHANGE *)(UINTN)(CpuMpData->WakeupBuffer + kApStartupCodeSize);
    }
    UINT8 *Buffer = (UINT8 *)(UINTN)CpuMpData->WakeupBuffer;
    // The area is only borrowed. Its contents must be saved before the start-up code overwrites
    // them, and line by line the same size is copied back at the end of this function.
    CopyBytes(CpuMpData->SavedLowMemory, Buffer, kSavedLowMemorySize);
    CopyBytes(Buffer, (const VOID *)CpuMpData->StartupCodeMap.StartupCode, kApStartupCodeSize);
    FillExchangeRecord(CpuMpData);
    // Bit 8 of the register at 0xF0 is the local APIC's software enable. The timer settings read
    // next are those which each AP programs into its own APIC on entry.
    ASSERT((ReadLocalApicReg(0x0f0) & 0x00000100) != 0);
    GetApicTimerState(&CpuMpData->TimerDivideValue, &CpuMpData->TimerInitialCount, &CpuMpData->TimerPeriodic,
                      &CpuMpData->TimerVector, &CpuMpData->TimerEnabled);
  } else if (CpuMpData->ApParkMode == ApParkMwait) {
    CpuMpData->ApCState = 0;
  }

  if (Broadcast) {
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      if (Index == CpuMpData->BspIndex) {
        continue;
      }
      PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
      State.Procedure = Procedure;
      State.Argument = Argument;
      SetProcessorState(&State, ApStateReady);
      // During the first count the APs are not in the table yet: CpuCount is 1, so this loop finds
      // only the boot processor and there are no start words to set.
      if (CpuMpData->InitFlag != ApInitConfig) {
        *State.StartSignal = WAKEUP_SIGNAL;
      }
    }
    if (ResetVectorRequired) {
      SendInitSipiSipiAllExcludingSelf(CpuMpData->WakeupBuffer);
    }
    // With the number of APs unknown, the first count can only wait by time or limit. Later
    // broadcasts know every AP and wait for each start word to be cleared.
    if (CpuMpData->InitFlag == ApInitConfig) {
      TimedWaitForApFinish(CpuMpData);
    } else {
      for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
        if (Index != CpuMpData->BspIndex) {
          WaitForSignalCleared(CpuMpData->StateTable[Index].StartSignal);
        }
      }
    }
  } else {
    PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[ProcessorNumber];
    State.Procedure = Procedure;
    State.Argument = Argument;
    // Procedure and argument are stored before the state becomes ready, and the start word is set
    // last, so an AP that sees the signal finds complete work.
    SetProcessorState(&State, ApStateReady);
    ASSERT(CpuMpData->InitFlag != ApInitConfig);
    *State.StartSignal = WAKEUP_SIGNAL;
    if (ResetVectorRequired) {
      SendInitSipiSipi(CpuMpData->CpuInfoTable[ProcessorNumber].ApicId, CpuMpData->WakeupBuffer);
    }
    WaitForSignalCleared(State.StartSignal);
  }

  if (ResetVectorRequired) {
    CopyBytes((VOID *)(UINTN)CpuMpData->WakeupBuffer, CpuMpData->SavedLowMemory, kSavedLowMemorySize);
  }
}

VOID ResetApToIdle(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber) {
  // Leaving normal dispatch forces a reset start even if the AP is still inside a procedure. The
  // null procedure makes it skip the work step, so it only clears its start word, saves its
  // registers and reports. InitFlag returns to complete only after a report has arrived.
  CpuMpData->InitFlag = ApInitReconfigure;
  SendApWakeup(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr);
  WaitForDoneCount(CpuMpData, 1);
  CpuMpData->InitFlag = ApInitComplete;
  SetProcessorState(&CpuMpData->StateTable[ProcessorNumber], ApStateIdle);
}

// On the first start ApIndex selects both table entry and stack; afterwards the entry is found by
// APIC ID, because SortApicId may have moved it. The function does not return: a halted AP comes
// back through a new reset start, while the run loop goes round again.
extern "C" EFIAPI VOID ApProcedureEntry(AP_STARTUP_EXCHANGE *Exchange, UINTN ApIndex) {
  auto *CpuMpData = (CPU_MP_DATA *)(UINTN)Exchange->MpData;
  ProgramVirtualWire();
  InitializeApicTimer(CpuMpData->TimerDivideValue, CpuMpData->TimerInitialCount, CpuMpData->TimerPeriodic,
                      CpuMpData->TimerVector);
  const UINTN ApicMode = CurrentApicMode();
  for (;;) {
    UINT32 Index = (UINT32)ApIndex;
    const BOOLEAN FirstStart = CpuMpData->InitFlag == ApInitConfig ? TRUE : FALSE;
    if (FirstStart) {
      // Counting itself comes before the slower set-up, so the boot processor knows how many
      // reports are still due even if its timed wait ends early.
      AtomicIncrement32(&CpuMpData->CpuCount);
      // Stacks lie back to back from MpBuffer and grow downwards, so ApIndex 2 has its top three
      // stack sizes above the base. The BIST value is picked up from 8 bytes below that top.
      const UINT64 StackTop = (UINT64)(UINTN)CpuMpData->MpBuffer + (ApIndex + 1) * CpuMpData->ApStackSize;
      const UINT32 Bist = *(const UINT32 *)(UINTN)(StackTop - 8);
      WriteAllMtrrs(&CpuMpData->MtrrSnapshot);
      // Entry 0 holds the boot processor's control registers, saved by MpInitialize before any AP
      // was started. This AP's own entry has nothing saved yet.
      RestoreRegisters(&CpuMpData->StateTable[0].SavedRegisters);
      InitializeProcessorEntry(CpuMpData, Index, Bist, StackTop);
    } else {
      Index = GetProcessorIndex(CpuMpData);
      PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
      volatile UINT32 *Value = State.StartSignal;
      ASSERT(Value != ((void *) 0));
      if (Value != nullptr) {
        // Clears the word only if it holds the wake-up signal. The boot processor is waiting for
        // this and may restore low memory as soon as it sees zero.
        InterlockedCompareExchange32(Value, WAKEUP_SIGNAL, 0);
      }
      if (CpuMpData->ApParkMode == ApParkHlt) {
        RestoreRegisters(&State.SavedRegisters);
      }
      if (GetProcessorState(&State) == ApStateReady && State.Procedure != nullptr) {
        // The IDs are noted before the call, because the procedure may change them, and later
        // lookups depend on the table holding the current ApicId.
        const UINT32 InitialApicId = ReadInitialApicId();
        const UINT32 ApicId = CurrentApicId();
        SetProcessorState(&State, ApStateBusy);
        State.Procedure(State.Argument);
        // ApBecomeBsp swaps the two processors' contexts, so the one returning here is the old
        // boot processor. Its index is therefore looked up again, and it takes over the stack top
        // of the AP whose stack it now runs on.
        if (CpuMpData->SwitchingBsp) {
          Index = GetProcessorIndex(CpuMpData);
          CpuMpData->StateTable[Index].Procedure = nullptr;
          CpuMpData->StateTable[Index].Argument = nullptr;
          CpuMpData->CpuInfoTable[Index].StackTop = CpuMpData->CpuInfoTable[CpuMpData->NewBspIndex].StackTop;
        } else if (ReadInitialApicId() != InitialApicId || CurrentApicId() != ApicId) {
          // Changed IDs are accepted only while the APIC mode is the same as on entry; a change of
          // both stops this processor. A new mode with unchanged IDs does not come here.
          if (CurrentApicMode() != ApicMode) {
            ASSERT(((BOOLEAN)(0==1)));
            for (;;) {
              MachineHalt();
            }
          }
          CpuMpData->CpuInfoTable[Index].InitialApicId = ReadInitialApicId();
          CpuMpData->CpuInfoTable[Index].ApicId = CurrentApicId();
        }
      }
    }

    // The registers the next start restores are saved before this processor
    // reports: once it has, the boot processor may sort the tables or send
    // the next INIT at any moment, and an entry left unsaved would give the
    // next start a CR0 of 0, out of long mode into real mode.
    if (CpuMpData->ApParkMode == ApParkHlt) {
      SaveRegisters(&CpuMpData->StateTable[Index].SavedRegisters);
    }
    // On the first start InitializeProcessorEntry has already set the entry to idle, and there was
    // no procedure to report as finished.
    if (!FirstStart) {
      SetProcessorState(&CpuMpData->StateTable[Index], ApStateFinished);
    }
    AtomicIncrement32(&CpuMpData->DoneCount);

    if (CpuMpData->ApParkMode == ApParkHlt) {
      // With maskable interrupts off, the halt lasts until INIT. The loop is there for other
      // events, such as an NMI, that can end a HLT.
      MachineDisableInterrupts();
      for (;;) {
        MachineHalt();
        MachinePause();
      }
    }
    // The other park modes wait on the start word, then take the work.
    ASSERT(CpuMpData->ApParkMode == ApParkRunLoop);
    Index = GetProcessorIndex(CpuMpData);
    while (*CpuMpData->StateTable[Index].StartSignal != WAKEUP_SIGNAL) {
      MachinePause();
    }
  }
}

EFIAPI EFI_STATUS MpInitialize() {
  // MP data from an earlier run supplies the processor count and IDs, so the APs are only
  // reconfigured. Without it the configured limit sizes the tables and the APs are counted.
  CPU_MP_DATA *Earlier = GetCpuMpData();
  const UINT32 MaxLogicalProcessorNumber = Earlier != nullptr ? Earlier->CpuCount : LibPcdGet32(kTokenProcessorCount);
  ASSERT(MaxLogicalProcessorNumber != 0);
  if (MaxLogicalProcessorNumber == 0) {
    return EFI_NOT_READY;
  }

  STARTUP_CODE_ADDRESS_MAP Map;
  StartupCodeAddressMap(&Map);
  // The buffer: stacks, start words, the saved low memory, the MP data and
  // the two tables.
  const UINTN StacksSize = MaxLogicalProcessorNumber * kApStackSize;
  // Rounded up to 8 bytes so that the structures behind stay aligned: 3 processors need 12 bytes
  // of start words and take 16.
  const UINTN SignalsSize = (MaxLogicalProcessorNumber * sizeof(UINT32) + 7) & ~(UINTN)7;
  const UINTN SavedSize = (kSavedLowMemorySize + 7) & ~(UINTN)7;
  const UINTN DataSize = (sizeof(CPU_MP_DATA) + 7) & ~(UINTN)7;
  const UINTN StatesSize = MaxLogicalProcessorNumber * sizeof(PROCESSOR_STATE_ENTRY);
  const UINTN InfoSize = MaxLogicalProcessorNumber * sizeof(PROCESSOR_INFO_ENTRY);
  const UINTN BufferSize = StacksSize + SignalsSize + SavedSize + DataSize + StatesSize + InfoSize;
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status =
      (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, (BufferSize + 0xFFF) / 0x1000, &Address);
  UINT8 *MpBuffer = EFI_ERROR(Status) ? nullptr : (UINT8 *)(UINTN)Address;
  ASSERT(MpBuffer != ((void *) 0));
  if (MpBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Later steps rely on the zeros: BspIndex starts at 0, start words are clear and no procedure is
  // set.
  ZeroBytes(MpBuffer, BufferSize);
  auto *Signals = (volatile UINT32 *)(MpBuffer + StacksSize);
  UINT8 *Saved = MpBuffer + StacksSize + SignalsSize;
  auto *CpuMpData = (CPU_MP_DATA *)(Saved + SavedSize);
  CpuMpData->StateTable = (PROCESSOR_STATE_ENTRY *)((UINT8 *)CpuMpData + DataSize);
  CpuMpData->CpuInfoTable = (PROCESSOR_INFO_ENTRY *)((UINT8 *)CpuMpData->StateTable + StatesSize);
  CpuMpData->MpBuffer = MpBuffer;
  CpuMpData->ApStackSize = kApStackSize;
  CpuMpData->StartupCodeMap = Map;
  CpuMpData->WakeupBuffer = ~0ull;
  CpuMpData->SavedLowMemory = Saved;
  CpuMpData->SavedLowMemorySize = kSavedLowMemorySize;
  // Counts the boot processor; each AP adds itself on its first start.
  CpuMpData->CpuCount = 1;
  CpuMpData->ProcessorLimit = MaxLogicalProcessorNumber;
  CpuMpData->SwitchingBsp = FALSE;
  InitSpinLock(&CpuMpData->DataLock);
  SaveRegisters(&CpuMpData->StateTable[0].SavedRegisters);
  InitializeProcessorEntry(CpuMpData, 0, 0, (UINT64)(UINTN)MpBuffer);
  CpuMpData->ApParkMode = ApParkHlt;
  DEBUG((DEBUG_INFO, "AP Loop Mode is %d\n", CpuMpData->ApParkMode));
  for (UINT32 Index = 0; Index < MaxLogicalProcessorNumber; Index++) {
    CpuMpData->StateTable[Index].StartSignal = &Signals[Index];
  }
  if (MtrrsSupported()) {
    UINT32 VariableMtrrCount = ::VariableMtrrCount();
    ASSERT(VariableMtrrCount <= 32);
    // Has to be read before any wake-up, since the APs load this snapshot to match the boot
    // processor's memory types.
    ReadAllMtrrs(&CpuMpData->MtrrSnapshot);
  }
  ProgramVirtualWire();

  if (Earlier != nullptr) {
    CpuMpData->CpuCount = Earlier->CpuCount;
    CpuMpData->BspIndex = Earlier->BspIndex;
    CopyBytes(CpuMpData->CpuInfoTable, Earlier->CpuInfoTable, sizeof(PROCESSOR_INFO_ENTRY) * Earlier->CpuCount);
    CpuMpData->InitFlag = ApInitReconfigure;
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      PROCESSOR_STATE_ENTRY &State = CpuMpData->StateTable[Index];
      InitSpinLock(&State.EntryLock);
      if (CpuMpData->CpuInfoTable[Index].InitialApicId >= 0xFF || Index >= 0xFF) {
        CpuMpData->ForceX2Apic = TRUE;
      }
      State.Healthy = CpuMpData->CpuInfoTable[Index].BistResult == 0 ? TRUE : FALSE;
      State.Procedure = nullptr;
      // A reconfigured AP takes the later-start path and restores its own entry, so each entry
      // needs valid registers before the broadcast. Finding its index also needs the information
      // table copied above.
      State.SavedRegisters = CpuMpData->StateTable[0].SavedRegisters;
    }
    if (MaxLogicalProcessorNumber > 1) {
      SendApWakeup(CpuMpData, TRUE, 0, WriteAllMtrrsProcedure, &CpuMpData->MtrrSnapshot);
      WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);
      CpuMpData->InitFlag = ApInitComplete;
      SetAllApsIdle(CpuMpData);
    }
  } else if (MaxLogicalProcessorNumber > 1) {
    CpuMpData->ForceX2Apic = FALSE;
    CpuMpData->InitFlag = ApInitConfig;
    SendApWakeup(CpuMpData, TRUE, 0, nullptr, nullptr);
    CpuMpData->InitFlag = ApInitComplete;
    ASSERT(CpuMpData->CpuCount <= LibPcdGet32(13U));
    // The timed wait may have ended with some APs still in their set-up. Waiting for those already
    // counted makes sure their entries are complete before they are sorted or sent more work.
    WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);
    if (CpuMpData->CpuCount >= 256) {
      CpuMpData->ForceX2Apic = TRUE;
    }
    if (CpuMpData->ForceX2Apic) {
      DEBUG((DEBUG_INFO, "Force x2APIC mode!\n"));
      // The APs switch first through a normal broadcast, then the boot processor switches itself.
      // They are finished rather than idle after that, hence the reset of their states.
      SendApWakeup(CpuMpData, TRUE, 0, EnableX2ApicProcedure, nullptr);
      WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);
      if (LocalApicBaseMsrSupported()) {
        SwitchToX2ApicMode();
      }
      SetAllApsIdle(CpuMpData);
    }
    DEBUG((DEBUG_INFO, "APIC MODE is %d\n", (UINT32)CurrentApicMode()));
    SortApicId(CpuMpData);
    DEBUG((DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", CpuMpData->CpuCount));
  }

  // Only the pointer is stored, so the allocated buffer must stay where it is for as long as the
  // services use it.
  AddGuidHobWithData(&kCpuMpDataHobGuid, &CpuMpData, sizeof CpuMpData);
  return EFI_SUCCESS;
}
