// The machine primitives as x86-64 instructions (firmware flavour).
#include <Library/MachineLib.h>
#include <Library/MemoryBlocks.h>

// Wraps single x86-64 instructions, or short runs of them, as the machine layer's port, memory,
// register and block primitives. Nothing is kept between calls: state lives in the processor, the
// devices and the caller's buffers. Port accesses take a Width of 1 or 2 bytes and treat other
// values as 4, while the memory-mapped accesses fall back to 8. MachineReadMemory and
// MachineWriteMemory build on the latter pair. None of the accesses reports a failure, so a bad
// port, address or register index shows up as a device's answer or a processor exception.
UINT32 MachineIoRead(UINT16 Port, UINT8 Width) {
  if (Width == 1) {
    UINT8 Value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
    return Value;
  }
  if (Width == 2) {
    UINT16 Value;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
    return Value;
  }
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID MachineIoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (Width == 1) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"((UINT8)Value), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"((UINT16)Value), "Nd"(Port));
  } else {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  }
}

// Count is in values of Width bytes, so Buffer must hold Count times Width bytes; a Count of 0
// transfers nothing. The instruction advances RDI and counts RCX down, which is why both are
// in-out operands.
VOID MachineIoReadFifo(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  if (Width == 1) {
    __asm__ __volatile__("cld; rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  } else if (Width == 2) {
    __asm__ __volatile__("cld; rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  } else {
    __asm__ __volatile__("cld; rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  }
}

VOID MachineIoWriteFifo(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  if (Width == 1) {
    __asm__ __volatile__("cld; rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  } else if (Width == 2) {
    __asm__ __volatile__("cld; rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  } else {
    __asm__ __volatile__("cld; rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
  }
}

UINT64 MachineMmioRead(UINTN Address, UINT8 Width) {
  switch (Width) {
    case 1: return *(volatile UINT8 *)Address;
    case 2: return *(volatile UINT16 *)Address;
    case 4: return *(volatile UINT32 *)Address;
    default: return *(volatile UINT64 *)Address;
  }
}

VOID MachineMmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  switch (Width) {
    case 1: *(volatile UINT8 *)Address = (UINT8)Value; break;
    case 2: *(volatile UINT16 *)Address = (UINT16)Value; break;
    case 4: *(volatile UINT32 *)Address = (UINT32)Value; break;
    default: *(volatile UINT64 *)Address = Value; break;
  }
}

BOOLEAN MachineIsNativeImage(const VOID *, UINTN) { return FALSE; }

// A naturally aligned length of 1, 2, 4 or 8 is read in one access, so that a device register is
// not split up. Other ranges go byte by byte: address 0x1006 with length 4 gives 0x1006 & 3 = 2,
// hence four single reads. The result is TRUE on both paths and does not tell whether anything
// answered.
BOOLEAN MachineReadMemory(UINT64 Address, VOID *Buffer, UINTN Length) {
  if ((Length == 1 || Length == 2 || Length == 4 || Length == 8) && (Address & (Length - 1)) == 0) {
    UINT64 Value = MachineMmioRead((UINTN)Address, (UINT8)Length);
    for (UINTN Index = 0; Index < Length; Index++) {
      ((UINT8 *)Buffer)[Index] = (UINT8)(Value >> (8 * Index));
    }
    return TRUE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    ((UINT8 *)Buffer)[Index] = ((volatile const UINT8 *)(UINTN)Address)[Index];
  }
  return TRUE;
}

BOOLEAN MachineWriteMemory(UINT64 Address, const VOID *Buffer, UINTN Length) {
  if ((Length == 1 || Length == 2 || Length == 4 || Length == 8) && (Address & (Length - 1)) == 0) {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < Length; Index++) {
      // The lowest address supplies the lowest bits, so bytes 0x34, 0x12 become 0x1234. The cast
      // comes before the shift because a byte promoted to int could not be shifted by 32 or more.
      Value |= (UINT64)((const UINT8 *)Buffer)[Index] << (8 * Index);
    }
    MachineMmioWrite((UINTN)Address, (UINT8)Length, Value);
    return TRUE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    ((volatile UINT8 *)(UINTN)Address)[Index] = ((const UINT8 *)Buffer)[Index];
  }
  return TRUE;
}

BOOLEAN MachineGetInterruptState() {
  UINTN Flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(Flags));
  // Bit 9 of RFLAGS is the interrupt flag that sti sets and cli clears.
  return (Flags & BIT9) != 0;
}

VOID MachineEnableInterrupts() { __asm__ __volatile__("sti" ::: "memory"); }
VOID MachineDisableInterrupts() { __asm__ __volatile__("cli" ::: "memory"); }

VOID MachineCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // The instruction overwrites all four registers, so each is an output even if the caller wants
  // one. ECX is loaded as well, since some leaves select their answer by it.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  *Eax = A;
  *Ebx = B;
  *Ecx = C;
  *Edx = D;
}

// Defines one read and one write function for a control register. The memory clobber keeps the
// compiler from moving stores, such as page table updates before a CR3 load, across the write.
#define CONTROL_REGISTER(N)                                                    \
  UINTN MachineReadCr##N() {                                                   \
    UINTN Value;                                                               \
    __asm__ __volatile__("mov %%cr" #N ", %0" : "=r"(Value));                  \
    return Value;                                                              \
  }                                                                            \
  VOID MachineWriteCr##N(UINTN Value) {                                        \
    __asm__ __volatile__("mov %0, %%cr" #N : : "r"(Value) : "memory");         \
  }
CONTROL_REGISTER(0)
CONTROL_REGISTER(2)
CONTROL_REGISTER(3)
CONTROL_REGISTER(4)
#undef CONTROL_REGISTER

VOID MachineReadIdtr(IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("sidt %0" : "=m"(*Idtr)); }
// The processor copies the limit and base out of the record, so the record may go away afterwards,
// but the table it points to must stay in place.
VOID MachineWriteIdtr(const IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("lidt %0" : : "m"(*Idtr)); }
VOID MachineReadGdtr(IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("sgdt %0" : "=m"(*Gdtr)); }
VOID MachineWriteGdtr(const IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("lgdt %0" : : "m"(*Gdtr)); }

// The value comes back as two 32-bit halves, so High 1 and Low 2 give 0x100000002. An index the
// processor does not implement raises a general protection fault.
UINT64 MachineReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

VOID MachineWriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

UINT64 MachineReadTsc() {
  UINT32 Low, High;
  // The counter read is not serialising: the processor may take it before earlier instructions
  // have finished.
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID MachineWriteBackInvalidateCaches() { __asm__ __volatile__("wbinvd" ::: "memory"); }
// Unlike wbinvd, this drops modified cache lines without writing them to memory, so data held only
// in the cache is lost.
VOID MachineInvalidateCaches() { __asm__ __volatile__("invd" ::: "memory"); }
VOID MachinePause() { __asm__ __volatile__("pause"); }
// Execution resumes after the next interrupt; with maskable interrupts disabled, they do not wake
// the processor.
VOID MachineHalt() { __asm__ __volatile__("hlt"); }

UINT16 MachineReadCodeSegment() {
  UINT16 Selector;
  __asm__ __volatile__("movw %%cs, %0" : "=r"(Selector));
  return Selector;
}

UINT16 MachineReadDataSegment() {
  UINT16 Selector;
  __asm__ __volatile__("movw %%ds, %0" : "=r"(Selector));
  return Selector;
}
// Selector must suit the descriptor table already loaded, so MachineWriteGdtr comes first when the
// table changes. CS keeps its value, as a mov cannot load it.
VOID MachineWriteDataSegments(UINT16 Selector) {
  __asm__ __volatile__(
      "movw %0, %%ds\n\t"
      "movw %0, %%es\n\t"
      "movw %0, %%fs\n\t"
      "movw %0, %%gs\n\t"
      "movw %0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}

// A far return into the 32-bit code descriptor puts the processor in
// compatibility mode; with paging off it leaves long mode, and EFER.LME
// (bit 8 of MSR 0xC0000080) and CR4.PAE are cleared so that nothing of it
// is left for the operating system.
[[noreturn]] VOID MachineEnterWakingVector32(UINT32 Vector, VOID *StackTop) {
  // The far return pops the offset and then the selector, so 0x10 is pushed first. Selectors 0x10
  // and 0x18 must be 32-bit code and data descriptors, and this code and the stack must lie below
  // 4 GB and be identity mapped, as addresses become physical once paging stops. Paging goes off
  // before LME and PAE are cleared, because changing either in active long mode faults. Vector
  // waits in EBX, which rdmsr and the register updates leave alone.
  __asm__ __volatile__(
      "cli\n\t"
      "movl %%esi, %%esp\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq $0x10\n\t"
      "pushq %%rax\n\t"
      "lretq\n\t"
      ".code32\n"
      "1:\n\t"
      "movw $0x18, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "movl %%cr0, %%eax\n\t"
      "btrl $31, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      "movl $0xC0000080, %%ecx\n\t"
      "rdmsr\n\t"
      "btrl $8, %%eax\n\t"
      "wrmsr\n\t"
      "movl %%cr4, %%eax\n\t"
      "btrl $5, %%eax\n\t"
      "movl %%eax, %%cr4\n\t"
      "jmp *%%ebx\n\t"
      ".code64"
      :
      : "b"(Vector), "S"((UINT32)(UINTN)StackTop)
      : "memory");
  __builtin_unreachable();
}

[[noreturn]] VOID MachineEnterWakingVector16(UINT32 Vector) {
  for (;;) {
    __asm__ __volatile__("cli; hlt" : : "a"(Vector));
  }
}

VOID MachineBreakpoint() { __asm__ __volatile__("int3"); }

VOID MachineWaitForDebugger(volatile UINTN *Flag) {
  // The volatile read is repeated on every pass, so a change made from outside ends the loop.
  while (*Flag == 0) {
  }
}

// Moves quadwords and then the remainder in ascending order: 29 bytes are 3 quadwords and 5 bytes.
// An overlapping Destination must lie below Source, or source bytes would be overwritten before
// they are read.
VOID MachineCopyForward(VOID *Destination, const VOID *Source, UINTN Length) {
  UINTN Words = Length / 8;
  UINTN Bytes = Length % 8;
  __asm__ __volatile__("cld; rep movsq; movq %3, %%rcx; rep movsb"
                       : "+D"(Destination), "+S"(Source), "+c"(Words)
                       : "r"(Bytes)
                       : "memory");
}

VOID MachineCopyBackward(VOID *Destination, const VOID *Source, UINTN Length) {
  CHAR8 *LastDestination = (CHAR8 *)Destination + Length - 1;
  const CHAR8 *LastSource = (const CHAR8 *)Source + Length - 1;
  // Copies from the last byte down, so an overlapping Destination may lie above Source. Moving 10
  // bytes up by one starts with byte 9 going to place 10. The closing cld is needed because the
  // calling convention expects the direction flag clear.
  __asm__ __volatile__("std; rep movsb; cld"
                       : "+D"(LastDestination), "+S"(LastSource), "+c"(Length)
                       :
                       : "memory");
}

VOID MachineFill8(VOID *Buffer, UINTN Count, UINT8 Value) {
  __asm__ __volatile__("cld; rep stosb" : "+D"(Buffer), "+c"(Count) : "a"(Value) : "memory");
}

// Count is in values, not bytes: a Count of 4 fills 8 bytes here and 32 in MachineFill64.
VOID MachineFill16(VOID *Buffer, UINTN Count, UINT16 Value) {
  __asm__ __volatile__("cld; rep stosw" : "+D"(Buffer), "+c"(Count) : "a"(Value) : "memory");
}

VOID MachineFill64(VOID *Buffer, UINTN Count, UINT64 Value) {
  __asm__ __volatile__("cld; rep stosq" : "+D"(Buffer), "+c"(Count) : "a"(Value) : "memory");
}

// Short blocks in a few word compares, as the string instruction takes
// longer to start than they take.
INTN MachineCompare8(const VOID *Destination, const VOID *Source, UINTN Length) {
  // A zero Length must leave here, since the code below looks at the last byte pair compared.
  if (Length <= memlib::kSmallCompare) {
    return memlib::CompareSmall((const UINT8 *)Destination, (const UINT8 *)Source, Length);
  }
  const UINT8 *D = (const UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  __asm__ __volatile__("cld; repe cmpsb" : "+D"(D), "+S"(S), "+c"(Length) : : "memory", "cc");
  // The compare stops one past the first difference, or past the end, so the deciding pair is at
  // -1. The bytes are unsigned: 0x80 against 0x7F gives 1, and equal blocks give 0.
  return (INTN)D[-1] - (INTN)S[-1];
}

VOID MachineAnnounceStack(VOID *Bottom, UINTN Size) {}

// The new stack already holds the callee's home area; the call uses the UEFI
// convention (contexts in RCX and RDX).
[[noreturn]] VOID MachineStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                                     VOID *NewStack) {
  // All operands sit in registers, since stack-relative ones would be wrong once RSP changes. The
  // old stack is abandoned, and ud2 traps if EntryPoint returns.
  __asm__ __volatile__(
      "movq %0, %%rsp\n\t"
      "callq *%1\n\t"
      "ud2"
      :
      : "r"(NewStack), "r"(EntryPoint), "c"(Context1), "d"(Context2)
      : "memory");
  __builtin_unreachable();
}
