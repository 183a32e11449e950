// The S3 test of a QEMU boot: what lies outside the firmware on both sides
// of a sleep. Asked for by the configuration device's file
// "opt/zolt/test-s3", a normal boot plays, after the DXE loader's text, the
// DXE phase and the operating system: it saves what an S3 resume needs (the
// ACPI S3 context with its FACS, the boot script executor's record, their
// lock boxes), fills the memory the operating system owns with a pattern and
// puts the machine to sleep. Woken (QEMU's system_wakeup), the machine runs
// the firmware's resume path, whose S3 module hands the context to the
// executor stand-in below and leaves through the FACS's waking vector: the
// stand-in's 32-bit code there checks that the pattern is intact and ends
// the run.
#include "S3Sleep.h"

#include "../Test/FwCfgProbe.h"

#include <Guid/AcpiS3Context.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LockBoxLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiServicesLib.h>

// The boot script executor (64-bit, entered as BootScriptExecutorEntrypoint
// (AcpiS3Context, PeiS3ResumeState) on its own stack): there is no boot
// script to replay; it says so, reports success and returns into the resume
// routine (ReturnEntry) on the stack it was handed (ReturnStack). Position
// independent: it runs from its copy in reserved memory.
//
// The waking vector (32-bit protected mode, paging off, flat segments): the
// operating system's side of the wake. It compares every range of its table
// with the pattern, writes what it found to the debug port and ends the run
// through the debug-exit device. The table lies right after the code: the
// pattern (UINT32), the range count (UINT32), then {base, length} pairs
// (UINT32 each, lengths multiples of 4).
__asm__(
    ".text\n"
    "QemuS3ExecutorStart:\n"
    "  .code64\n"
    "  movq %rcx, %r12\n"
    "  movq %rdx, %r13\n"
    "  leaq QemuS3ExecutorText(%rip), %rsi\n"
    "  movw $0x402, %dx\n"
    "1:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 2f\n"
    "  outb %al, %dx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movq $0, 2(%r13)\n"            // ScriptStatus: the script ran
    "  movq $0, 26(%r13)\n"           // RealModeTransfer: none
    "  movq 18(%r13), %rsp\n"         // ReturnStack
    "  andq $-16, %rsp\n"
    "  subq $0x20, %rsp\n"            // the callee's home area
    "  movq %r12, %rcx\n"
    "  movq %r13, %rdx\n"
    "  callq *10(%r13)\n"             // ReturnEntry
    "3:\n"
    "  cli\n"
    "  hlt\n"
    "  jmp 3b\n"
    "QemuS3ExecutorText:\n"
    "  .asciz \"QemuS3Executor: no boot script to replay; back to the resume\\n\"\n"
    "QemuS3ExecutorEnd:\n"
    "\n"
    "QemuS3WakeStart:\n"
    "  .code32\n"
    "  call 1f\n"
    "1:\n"
    "  popl %ebp\n"
    "  subl $(1b - QemuS3WakeStart), %ebp\n"   // EBP: the code's start
    "  leal (QemuS3WakeArrived - QemuS3WakeStart)(%ebp), %esi\n"
    "  call QemuS3WakePut\n"
    "  leal (QemuS3WakeTable - QemuS3WakeStart)(%ebp), %ebx\n"
    "  movl 4(%ebx), %edx\n"                  // ranges left
    "  leal 8(%ebx), %ebx\n"
    "2:\n"
    "  testl %edx, %edx\n"
    "  jz 4f\n"
    "  movl (%ebx), %edi\n"
    "  movl 4(%ebx), %ecx\n"
    "  shrl $2, %ecx\n"
    "  movl (QemuS3WakeTable - QemuS3WakeStart)(%ebp), %eax\n"
    "  cld\n"
    "  repe scasl\n"
    "  jne 3f\n"
    "  addl $8, %ebx\n"
    "  decl %edx\n"
    "  jmp 2b\n"
    "3:\n"                                    // changed: EDI is past the word
    "  leal -4(%edi), %edi\n"
    "  leal (QemuS3WakeChanged - QemuS3WakeStart)(%ebp), %esi\n"
    "  call QemuS3WakePut\n"
    "  movl $8, %ecx\n"
    "5:\n"
    "  roll $4, %edi\n"
    "  movl %edi, %eax\n"
    "  andl $0xF, %eax\n"
    "  movb (QemuS3WakeDigits - QemuS3WakeStart)(%ebp, %eax), %al\n"
    "  movw $0x402, %dx\n"
    "  outb %al, %dx\n"
    "  loop 5b\n"
    "  movb $0x0A, %al\n"
    "  outb %al, %dx\n"
    "  jmp 6f\n"
    "4:\n"
    "  leal (QemuS3WakeIntact - QemuS3WakeStart)(%ebp), %esi\n"
    "  call QemuS3WakePut\n"
    "6:\n"
    "  movw $0x501, %dx\n"
    "  movb $0x11, %al\n"
    "  outb %al, %dx\n"
    "7:\n"
    "  cli\n"
    "  hlt\n"
    "  jmp 7b\n"
    // Writes the text at ESI to the debug port.
    "QemuS3WakePut:\n"
    "  movw $0x402, %dx\n"
    "8:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 9f\n"
    "  outb %al, %dx\n"
    "  jmp 8b\n"
    "9:\n"
    "  ret\n"
    "QemuS3WakeArrived:\n"
    "  .asciz \"QemuS3Wake: the operating system's waking vector, in 32-bit protected mode\\n\"\n"
    "QemuS3WakeIntact:\n"
    "  .asciz \"QemuS3Wake: the operating system's memory is as it was left\\n\"\n"
    "QemuS3WakeChanged:\n"
    "  .asciz \"QemuS3Wake: the operating system's memory changed at 0x\"\n"
    "QemuS3WakeDigits:\n"
    "  .ascii \"0123456789ABCDEF\"\n"
    "  .balign 4\n"
    "QemuS3WakeTable:\n"
    "  .code64\n");

namespace {

// The code blocks above, as (start, size).
struct BLOCK {
  const UINT8 *Start;
  UINTN Size;
};

BLOCK ExecutorCode() {
  const UINT8 *Start;
  const UINT8 *End;
  __asm__("leaq QemuS3ExecutorStart(%%rip), %0\n\tleaq QemuS3ExecutorEnd(%%rip), %1" : "=r"(Start), "=r"(End));
  return {Start, (UINTN)(End - Start)};
}

BLOCK WakeCode() {
  const UINT8 *Start;
  const UINT8 *End;
  __asm__("leaq QemuS3WakeStart(%%rip), %0\n\tleaq QemuS3WakeTable(%%rip), %1" : "=r"(Start), "=r"(End));
  return {Start, (UINTN)(End - Start)};
}

constexpr UINT32 kMemoryPattern = 0x4F53A55A;

// The ranges of the operating system's memory the wake checks, at most.
constexpr UINTN kMaxRanges = 32;

struct RANGE {
  UINT32 Base;
  UINT32 Length;
};

struct WAKE_TABLE {
  UINT32 Pattern;
  UINT32 Count;
  RANGE Ranges[kMaxRanges];
};

constexpr UINTN kExecutorStackSize = 0x2000;
constexpr UINTN kCodeRoom = 0x400;

// What the DXE phase would leave in reserved memory for the resume: the
// records, the lock boxes' copies of them, the executor's stack and the two
// code blocks (the waking vector's table follows its code).
struct SAVED_STATE {
  alignas(64) UINT8 Facs[ACPI_FACS_SIZE];
  ACPI_S3_CONTEXT Context;
  ACPI_S3_CONTEXT ContextCopy;
  BOOT_SCRIPT_EXECUTOR_VARIABLE Executor;
  BOOT_SCRIPT_EXECUTOR_VARIABLE ExecutorCopy;
  UINT64 ContextAddress;
  UINT64 ExecutorAddress;
  alignas(16) UINT8 ExecutorStack[kExecutorStackSize];
  alignas(16) UINT8 ExecutorCode[kCodeRoom];
  alignas(16) UINT8 WakeCode[kCodeRoom + sizeof(WAKE_TABLE)];
};

constexpr UINT32 kS3SleepType = 1 << 10;  // SLP_TYP 1: QEMU's S3
constexpr UINT32 kSleepEnable = 1 << 13;  // SLP_EN

UINT64 Address(const VOID *P) { return (UINT64)(UINTN)P; }

// Writes the lock box page: the signature and the four boxes the resume
// reads.
VOID SaveLockBoxes(SAVED_STATE &Saved) {
  const LOCK_BOX_RECORD Boxes[] = {
      {gAcpiS3ContextGuid, Address(&Saved.ContextAddress), Address(&Saved.ContextAddress), sizeof(UINT64), 0},
      {gAcpiS3ContextDataGuid, Address(&Saved.Context), Address(&Saved.ContextCopy), sizeof Saved.Context,
       LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE},
      {gBootScriptExecutorVariableGuid, Address(&Saved.ExecutorAddress), Address(&Saved.ExecutorAddress),
       sizeof(UINT64), 0},
      {gBootScriptExecutorDataGuid, Address(&Saved.Executor), Address(&Saved.ExecutorCopy), sizeof Saved.Executor,
       LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE},
  };
  auto *Page = (UINT8 *)(UINTN)LOCK_BOX_STORAGE_ADDRESS;
  ZeroBytes(Page, LOCK_BOX_STORAGE_SIZE);
  CopyBytes(Page, &LOCK_BOX_STORAGE_SIGNATURE, sizeof LOCK_BOX_STORAGE_SIGNATURE);
  CopyBytes(Page + LOCK_BOX_RECORD_OFFSET, Boxes, sizeof Boxes);
}

// TRUE for the memory types the operating system takes over after a boot.
BOOLEAN OwnedByTheSystem(EFI_MEMORY_TYPE Type) {
  return Type == EfiBootServicesCode || Type == EfiBootServicesData || Type == EfiConventionalMemory;
}

// The lowest range at or above Cursor that the operating system does not
// own, within [Cursor, Limit): the PEI phase's memory (where this code and
// the HOB list lie) and every allocation of a reserved kind. FALSE when
// there is none.
BOOLEAN NextKeptRange(EFI_PEI_HOB_POINTERS HobList, UINT64 Cursor, UINT64 Limit, UINT64 *Base, UINT64 *End) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Handoff = HobList.HandoffInformationTable;
  BOOLEAN Found = FALSE;
  auto Consider = [&](UINT64 RangeBase, UINT64 RangeEnd) {
    if (RangeEnd > Cursor && RangeBase < Limit && (!Found || RangeBase < *Base)) {
      *Base = RangeBase;
      *End = RangeEnd;
      Found = TRUE;
    }
  };
  Consider(Handoff->EfiMemoryBottom, Handoff->EfiMemoryTop);
  for (EFI_PEI_HOB_POINTERS Hob = HobList; Hob.Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob.Raw += Hob.Header->HobLength) {
    if (Hob.Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      const EFI_HOB_MEMORY_ALLOCATION_HEADER &A = Hob.MemoryAllocation->AllocDescriptor;
      if (!OwnedByTheSystem(A.MemoryType)) {
        Consider(A.MemoryBaseAddress, A.MemoryBaseAddress + A.MemoryLength);
      }
    }
  }
  return Found;
}

// Fills the operating system's memory below 4 GiB with the pattern: the
// system memory of the resource HOBs, less what NextKeptRange keeps; the
// ranges go into Table. FALSE when they do not fit in it.
BOOLEAN FillSystemMemory(EFI_PEI_HOB_POINTERS HobList, WAKE_TABLE &Table) {
  Table.Pattern = kMemoryPattern;
  Table.Count = 0;
  for (EFI_PEI_HOB_POINTERS Hob = HobList; Hob.Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob.Raw += Hob.Header->HobLength) {
    if (Hob.Header->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ||
        Hob.ResourceDescriptor->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY) {
      continue;
    }
    UINT64 Cursor = Hob.ResourceDescriptor->PhysicalStart;
    UINT64 Limit = Cursor + Hob.ResourceDescriptor->ResourceLength;
    if (Limit > 0x100000000ull) {
      Limit = 0x100000000ull;
    }
    while (Cursor < Limit) {
      UINT64 KeptBase = Limit;
      UINT64 KeptEnd = Limit;
      NextKeptRange(HobList, Cursor, Limit, &KeptBase, &KeptEnd);
      if (KeptBase > Cursor) {
        if (Table.Count == kMaxRanges) {
          return FALSE;
        }
        UINT64 Length = (KeptBase - Cursor) & ~(UINT64)7;
        MachineFill64((VOID *)(UINTN)Cursor, (UINTN)(Length / 8), (UINT64)kMemoryPattern << 32 | kMemoryPattern);
        Table.Ranges[Table.Count++] = {(UINT32)Cursor, (UINT32)Length};
        DEBUG((DEBUG_INFO, "QemuDxeLoader: the operating system's memory 0x%08X-0x%08X filled\n", (UINT32)Cursor,
               (UINT32)(Cursor + Length - 1)));
      }
      Cursor = KeptEnd;
    }
  }
  return TRUE;
}

// The power-management block's control register: where the platform module
// put the block on either host bridge.
UINT16 SleepControlPort() {
  UINT16 HostBridge = ReadPciConfig16(0x02);
  return HostBridge == 0x29C0 ? 0x604 : 0xB004;
}

}  // namespace

BOOLEAN S3TestRequested() {
  UINT32 Size = 0;
  return qemutest::FwCfgFindFile("opt/zolt/test-s3", &Size);
}

VOID SleepToS3(EFI_PEI_HOB_POINTERS HobList) {
  DEBUG((DEBUG_INFO, "QemuDxeLoader: saving the state of an S3 sleep\n"));
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EFI_STATUS Status = PeiCallAllocatePages(EfiACPIMemoryNVS, EFI_SIZE_TO_PAGES(sizeof(SAVED_STATE)), &Pages);
  BLOCK Executor = ExecutorCode();
  BLOCK Wake = WakeCode();
  if (EFI_ERROR(Status) || Pages + sizeof(SAVED_STATE) > 0x100000000ull || Executor.Size > kCodeRoom ||
      Wake.Size > kCodeRoom) {
    DEBUG((DEBUG_ERROR, "QemuDxeLoader: no room below 4 GiB for the saved state (%r)\n", Status));
    return;
  }
  auto &Saved = *(SAVED_STATE *)(UINTN)Pages;
  ZeroBytes(&Saved, sizeof Saved);
  CopyBytes(Saved.ExecutorCode, Executor.Start, Executor.Size);
  CopyBytes(Saved.WakeCode, Wake.Start, Wake.Size);
  auto &Table = *(WAKE_TABLE *)(Saved.WakeCode + Wake.Size);

  // A version-2 FACS with only the 32-bit vector: entered in protected mode.
  const UINT32 Signature = ACPI_FACS_SIGNATURE;
  const UINT32 Length = ACPI_FACS_SIZE;
  const UINT64 Vector = Address(Saved.WakeCode);
  const UINT8 Version = 2;
  CopyBytes(Saved.Facs, &Signature, 4);
  CopyBytes(Saved.Facs + 4, &Length, 4);
  CopyBytes(Saved.Facs + ACPI_FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET, &Vector, 8);
  CopyBytes(Saved.Facs + ACPI_FACS_VERSION_OFFSET, &Version, 1);
  Saved.Context.AcpiFacsTable = Address(Saved.Facs);
  Saved.Context.BootScriptStackBase = Address(Saved.ExecutorStack);
  Saved.Context.BootScriptStackSize = sizeof Saved.ExecutorStack;
  Saved.ContextCopy = Saved.Context;
  Saved.Executor.BootScriptExecutorEntrypoint = Address(Saved.ExecutorCode);
  Saved.ExecutorCopy = Saved.Executor;
  Saved.ContextAddress = Address(&Saved.Context);
  Saved.ExecutorAddress = Address(&Saved.Executor);
  SaveLockBoxes(Saved);

  if (!FillSystemMemory(HobList, Table)) {
    DEBUG((DEBUG_ERROR, "QemuDxeLoader: the operating system's memory is in more than %u ranges\n",
           (UINT32)kMaxRanges));
    return;
  }
  DEBUG((DEBUG_INFO, "QemuDxeLoader: suspending to S3\n"));
  WritePort16(SleepControlPort(), (UINT16)(kS3SleepType | kSleepEnable));
  // The machine sleeps: a wake starts at the reset vector.
  for (;;) {
    HaltCpu();
  }
}
