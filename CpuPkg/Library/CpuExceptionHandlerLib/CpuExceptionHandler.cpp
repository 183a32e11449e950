// Installing the exception stubs into the IDT, the hand-off bookkeeping of
// kept and chained vectors, and the register dump.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PrintLib.h>

#include "ExceptionHandlerInternal.h"

namespace {

// Installation fills a table with one bookkeeping entry per vector, points the IDT gates at the
// entry stubs and leaves a pointer to the table in a HOB, where HandleCpuException finds it at
// exception time. A plain vector is dumped and the processor halts. Hook-before dumps first and
// then passes on to the previous handler. Hook-after runs the previous handler first; its return
// enters again through a private copy of the stub, and the dump and halt follow. A lock per vector
// spans those two passes, and a display lock keeps the dumps of several processors apart.
constexpr EFI_GUID kExceptionDataHobGuid = EXCEPTION_DATA_HOB_GUID;
constexpr UINT16 kUartBase = 0x3F8;
constexpr UINT16 kUartLineStatus = kUartBase + 5;
constexpr UINT32 kLineStatusTransmitEmpty = BIT5;
constexpr UINT8 kInterruptGate64 = 0x8E;
constexpr UINT64 kRflagsInterrupt = BIT9;

// The index is the vector number, so vector 15 needs its placeholder. The table ends at vector 20;
// ExceptionName covers the numbers beyond.
const CHAR8 *const kExceptionNames[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
};

// The range test must come first, since shifting a 32-bit value by 32 or more is undefined.
BOOLEAN HasErrorCode(UINTN Vector) { return Vector < 32 && (kErrorCodeFlag & (1u << Vector)) != 0; }

EXCEPTION_HANDLER_DATA *FindExceptionHandlerData() {
  VOID *Hob = FindGuidHob(&kExceptionDataHobGuid, FetchHobList());
  if (Hob == nullptr) {
    return nullptr;
  }
  EXCEPTION_HANDLER_DATA *Data;
  // The HOB carries a pointer, not the structure, so that the installer and every later exception
  // work on the same locks and saved values.
  CopyBytes(&Data, (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE), sizeof Data);
  return Data;
}

UINT64 GateHandler(const IA32_IDT_GATE_DESCRIPTOR &Gate) {
  return Gate.OffsetLow | ((UINT64)Gate.OffsetHigh << 16) | ((UINT64)Gate.OffsetUpper << 32);
}

// The address is split over three fields: 0x123456789 is stored as 0x6789, 0x2345 and 0x1.
// GateHandler puts it together again.
void SetGateHandler(IA32_IDT_GATE_DESCRIPTOR &Gate, UINT64 Handler) {
  Gate.OffsetLow = (UINT16)Handler;
  Gate.OffsetHigh = (UINT16)(Handler >> 16);
  Gate.OffsetUpper = (UINT32)(Handler >> 32);
}

// The caller holds the display lock, because the dump is many separate SerialPrint calls and
// another processor's lines could otherwise fall between them.
void DumpCpuContext(UINTN Vector, const EFI_SYSTEM_CONTEXT_X64 &C) {
  SerialPrint("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", Vector, ExceptionName(Vector),
              CurrentApicId());
  if (HasErrorCode(Vector)) {
    SerialPrint("ExceptionData - %016lx", C.ExceptionData);
    // Only a page fault has its error code split into bits. A value of 0x2 prints W:1 and P:0, a
    // write to a page that is not present; CR2 further down has the address.
    if (Vector == 14) {
      const UINT64 E = C.ExceptionData;
      SerialPrint("  I:%x R:%x U:%x W:%x P:%x PK:%x S:%x", (UINT32)(E >> 4) & 1, (UINT32)(E >> 3) & 1,
                  (UINT32)(E >> 2) & 1, (UINT32)(E >> 1) & 1, (UINT32)E & 1, (UINT32)(E >> 5) & 1,
                  (UINT32)(E >> 15) & 1);
    }
    SerialPrint("\n");
  }
  SerialPrint("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C.Rip, C.Cs, C.Rflags);
  SerialPrint("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C.Rax, C.Rcx, C.Rdx);
  SerialPrint("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C.Rbx, C.Rsp, C.Rbp);
  SerialPrint("RSI  - %016lx, RDI - %016lx\n", C.Rsi, C.Rdi);
  SerialPrint("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C.R8, C.R9, C.R10);
  SerialPrint("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C.R11, C.R12, C.R13);
  SerialPrint("R14  - %016lx, R15 - %016lx\n", C.R14, C.R15);
  SerialPrint("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C.Ds, C.Es, C.Fs);
  SerialPrint("GS   - %016lx, SS  - %016lx\n", C.Gs, C.Ss);
  SerialPrint("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C.Cr0, C.Cr2, C.Cr3);
  SerialPrint("CR4  - %016lx, CR8 - %016lx\n", C.Cr4, C.Cr8);
  SerialPrint("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C.Dr0, C.Dr1, C.Dr2);
  SerialPrint("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C.Dr3, C.Dr6, C.Dr7);
  SerialPrint("GDTR - %016lx %016lx, LDTR - %016lx\n", C.Gdtr[0], C.Gdtr[1], C.Ldtr);
  SerialPrint("IDTR - %016lx %016lx,   TR - %016lx\n", C.Idtr[0], C.Idtr[1], C.Tr);
  SerialPrint("FXSAVE_STATE - %016lx\n", (UINT64)(UINTN)&C.FxSaveState);
}

}  // namespace

const CHAR8 *ExceptionName(UINTN Vector) {
  return Vector < sizeof kExceptionNames / sizeof kExceptionNames[0] ? kExceptionNames[Vector] : "Reserved";
}

EFIAPI VOID SerialPrint(const CHAR8 *Format, ...) {
  CHAR8 Buffer[256];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatCore(Buffer, sizeof Buffer, 0, Format, Marker);
  VA_END(Marker);
  for (UINTN Index = 0; Index < Length; Index++) {
    // Waiting for the empty transmit register before each byte keeps the UART from being overrun,
    // and polling works with interrupts off, as they are during an exception.
    while ((MachineIoRead(kUartLineStatus, 1) & kLineStatusTransmitEmpty) == 0) {
    }
    MachineIoWrite(kUartBase, 1, (UINT8)Buffer[Index]);
  }
}

EFIAPI EFI_STATUS InitializeExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO *VectorInfo) {
  auto *ReservedVectors =
      (RESERVED_VECTOR_ENTRY *)AllocatePeiPool(sizeof(RESERVED_VECTOR_ENTRY) * kExceptionVectorCount);
  ASSERT(ReservedVectors != ((void *) 0));
  auto *ExceptionHandlerData = (EXCEPTION_HANDLER_DATA *)AllocatePeiPool(sizeof(EXCEPTION_HANDLER_DATA));
  ASSERT(ExceptionHandlerData != ((void *) 0));
  if (ReservedVectors == nullptr || ExceptionHandlerData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // All ones matches no case of the switch below, so an unlisted vector gets a plain stub. Zeros
  // would not do: attribute 0 means do not hook.
  FillBytes(ReservedVectors, sizeof(RESERVED_VECTOR_ENTRY) * kExceptionVectorCount, 0xFF);
  ExceptionHandlerData->ReservedVectors = ReservedVectors;
  ExceptionHandlerData->ExternalInterruptHandler = nullptr;
  InitSpinLock(&ExceptionHandlerData->DisplayLock);

  if (VectorInfo != nullptr) {
    // The list is checked whole before any vector takes its attribute.
    EFI_STATUS Status = EFI_SUCCESS;
    for (const EFI_VECTOR_HANDOFF_INFO *Entry = VectorInfo; Entry->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY;
         Entry++) {
      if (Entry->Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
    }
    ASSERT(!EFI_ERROR (Status));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (const EFI_VECTOR_HANDOFF_INFO *Entry = VectorInfo; Entry->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY;
         Entry++) {
      // Vectors from 32 up are passed over, though their attributes were checked above. If a
      // vector is listed twice, the later entry counts.
      if (Entry->VectorNumber < kExceptionVectorCount) {
        ReservedVectors[Entry->VectorNumber].Attribute = Entry->Attribute;
      }
    }
  }

  IA32_DESCRIPTOR Idtr;
  ReadIdtRegister(&Idtr);
  // A gate takes 16 bytes and the limit is the last valid offset: 255 gives 16 gates and 511 gives
  // 32. Larger tables are still cut to the 32 exception vectors.
  UINTN Count = Idtr.Limit < 527 ? ((UINTN)Idtr.Limit + 1) / sizeof(IA32_IDT_GATE_DESCRIPTOR) : 32;
  ExceptionHandlerData->IdtEntryCount = Count;
  auto *Gates = (IA32_IDT_GATE_DESCRIPTOR *)Idtr.Base;
  const EXCEPTION_HANDLER_TEMPLATE_MAP Map = ExceptionTemplateMap();
  ASSERT(Map.ExceptionStubHeaderSize <= 16);
  const UINT16 CodeSelector = MachineReadCodeSegment();
  for (UINTN Vector = 0; Vector < Count; Vector++) {
    IA32_IDT_GATE_DESCRIPTOR Gate;
    // Edits go to a local copy, so a vector that is not to be hooked keeps its gate untouched, and
    // fields not set below carry over.
    CopyBytes(&Gate, &Gates[Vector], sizeof Gate);
    Gate.Selector = CodeSelector;
    RESERVED_VECTOR_ENTRY &Reserved = ReservedVectors[Vector];
    switch (Reserved.Attribute) {
      case EFI_VECTOR_HANDOFF_DO_NOT_HOOK:
        continue;  // the entry stays as it was
      case EFI_VECTOR_HANDOFF_HOOK_AFTER:
        InitSpinLock(&Reserved.VectorLock);
        // The previous handler will return into this copy. It needs its own vector number in byte
        // 1, because the template is shared by all hook-after vectors.
        CopyBytes(Reserved.HookAfterStubHeaderCode, (const VOID *)Map.HookAfterStubHeaderStart,
                  Map.ExceptionStubHeaderSize);
        Reserved.HookAfterStubHeaderCode[1] = (UINT8)Vector;  // PatchStubVector
        [[fallthrough]];
      case EFI_VECTOR_HANDOFF_HOOK_BEFORE:
        // Must be read before SetGateHandler replaces the address; HandleCpuException later chains
        // to the value kept here.
        Reserved.ExceptionHandler = GateHandler(Gate);
        break;
      default:
        break;
    }
    // The stubs lie one after another at equal size: with 8-byte stubs, vector 14 would start 112
    // bytes in.
    SetGateHandler(Gate, Map.ExceptionStart + Vector * Map.ExceptionStubHeaderSize);
    // A present, ring 0, 64-bit interrupt gate: the processor clears the interrupt flag on entry,
    // which a trap gate would not do.
    Gate.GateType = kInterruptGate64;
    CopyBytes(&Gates[Vector], &Gate, sizeof Gate);
  }

  AddGuidHobWithData(&kExceptionDataHobGuid, &ExceptionHandlerData, sizeof ExceptionHandlerData);
  return EFI_SUCCESS;
}

EFIAPI VOID HandleCpuException(UINTN ExceptionType, EFI_SYSTEM_CONTEXT_X64 *SystemContext) {
  EXCEPTION_HANDLER_DATA *ExceptionHandlerData = FindExceptionHandlerData();
  ASSERT(ExceptionHandlerData != ((void *) 0));
  auto *Context = (EXCEPTION_HANDLER_CONTEXT *)SystemContext;
  RESERVED_VECTOR_ENTRY *Reserved = nullptr;
  UINT32 Attribute = kNoHandoffAttribute;
  // Without the table, or for a vector beyond it, Reserved stays null and the attribute selects
  // neither hook branch, the only places that use Reserved.
  if (ExceptionHandlerData != nullptr && ExceptionType < kExceptionVectorCount) {
    Reserved = &ExceptionHandlerData->ReservedVectors[ExceptionType];
    Attribute = Reserved->Attribute;
  }

  if (Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
    for (;;) {
      // The lock stays held while the previous handler runs and is released on the second entry. A
      // failed attempt is therefore either that second entry or another processor's turn, and the
      // APIC ID tells which.
      if (TryLockSpinLock(&Reserved->VectorLock)) {
        // First entry: the previous handler runs, and its IRET comes back
        // through the stub copy.
        Reserved->ApicId = CurrentApicId();
        Reserved->OldSs = SystemContext->Ss;
        Reserved->OldSp = SystemContext->Rsp;
        Reserved->OldFlags = SystemContext->Rflags;
        Reserved->OldCs = SystemContext->Cs;
        Reserved->OldIp = SystemContext->Rip;
        // The second entry is a return into the stub, not a new exception, so the processor
        // supplies no error code then; this one is kept for the dump.
        Reserved->ExceptionData = SystemContext->ExceptionData;
        SystemContext->Rip = (UINT64)(UINTN)Reserved->HookAfterStubHeaderCode;
        // Takes effect when the previous handler returns, so that no interrupt comes in before the
        // second entry. The real flags are already in OldFlags.
        SystemContext->Rflags &= ~kRflagsInterrupt;
        Context->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
        Context->OldIdtHandler = Reserved->ExceptionHandler;
        return;
      }
      if (Reserved->ApicId == CurrentApicId()) {
        // Second entry: the interrupted frame comes back.
        SystemContext->Ss = Reserved->OldSs;
        SystemContext->Rsp = Reserved->OldSp;
        SystemContext->Rflags = Reserved->OldFlags;
        SystemContext->Cs = Reserved->OldCs;
        SystemContext->Rip = Reserved->OldIp;
        SystemContext->ExceptionData = Reserved->ExceptionData;
        // Released only after the saved values are read back, since a waiting processor overwrites
        // them at once. The dump then shows the original frame.
        UnlockSpinLock(&Reserved->VectorLock);
        break;
      }
      MachinePause();
    }
  }
  // The chain is set up before the dump but followed only after this function returns to the entry
  // code.
  if (Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
    Context->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
    Context->OldIdtHandler = Reserved->ExceptionHandler;
  }
  if (ExceptionType >= kExceptionVectorCount) {
    return;
  }

  // Without the table there is no shared lock; a local one lets the loop below pass, so the dump
  // still comes out.
  SPIN_LOCK_WORD Unused = SPIN_LOCK_RELEASED;
  SPIN_LOCK_WORD *DisplayLock = ExceptionHandlerData != nullptr ? &ExceptionHandlerData->DisplayLock : &Unused;
  while (!TryLockSpinLock(DisplayLock)) {
    MachinePause();
  }
  DumpCpuContext(ExceptionType, *SystemContext);
  DumpModuleImageInfo(SystemContext->Rip);
  UnlockSpinLock(DisplayLock);

  if (Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
    return;
  }
  // The processor stops here.
  MachineDisableInterrupts();
  // HLT can end on a non-maskable interrupt even with interrupts disabled, so it is repeated.
  for (;;) {
    MachineHalt();
  }
}

// The entry code's call: the same handler under an unmangled name.
extern "C" EFIAPI VOID CommonExceptionHandler(UINTN ExceptionType, EFI_SYSTEM_CONTEXT_X64 *SystemContext) {
  HandleCpuException(ExceptionType, SystemContext);
}
