// The machine primitives of the host flavour: every privileged operation is
// forwarded to the host platform's machine model through the table the loader
// binds; the block primitives are the C library's or loads the sanitizers
// see.
#include <HostMachineOps.h>
#include <Library/MachineLib.h>

namespace {

const HOST_MACHINE_OPS *mMachine;

// An image that reaches the machine before it was bound is a fault of the
// loader or the test; it stops at once rather than guess.
const HOST_MACHINE_OPS &Machine() {
  if (mMachine == nullptr) {
    __builtin_trap();
  }
  return *mMachine;
}

}  // namespace

// The address sanitizer's fiber calls, when the process has the sanitizer.
extern "C" void __sanitizer_start_switch_fiber(void **FakeStackSave, const void *Bottom, size_t Size)
    __attribute__((weak));
extern "C" void __sanitizer_finish_switch_fiber(void *FakeStackSave, const void **BottomOld, size_t *SizeOld)
    __attribute__((weak));

namespace {

// The stack the next switch moves to, as announced.
VOID *mNextStackBottom;
UINTN mNextStackSize;

struct SWITCH_TARGET {
  SWITCH_STACK_ENTRY_POINT EntryPoint;
  VOID *Context1;
  VOID *Context2;
};

// The plain switch: the stack pointer moves, the entry is called.
[[noreturn]] VOID SwitchTo(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  __asm__ __volatile__(
      "movq %0, %%rsp\n\t"
      "callq *%1\n\t"
      "ud2"
      :
      : "r"(NewStack), "r"(EntryPoint), "c"(Context1), "d"(Context2)
      : "memory");
  __builtin_unreachable();
}

// The first code on an announced stack: the sanitizer's switch completes,
// then the entry runs.
EFIAPI VOID ArriveOnAnnouncedStack(VOID *Target, VOID *) {
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
  const SWITCH_TARGET *Call = (const SWITCH_TARGET *)Target;
  Call->EntryPoint(Call->Context1, Call->Context2);
  __builtin_trap();
}

}  // namespace

VOID MachineAnnounceStack(VOID *Bottom, UINTN Size) {
  mNextStackBottom = Bottom;
  mNextStackSize = Size;
}

// A switch to an announced stack is announced to the sanitizer; the old
// stack is left for good, so its fake stack goes.
[[noreturn]] VOID MachineStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                                     VOID *NewStack) {
  if (mNextStackBottom == nullptr || __sanitizer_start_switch_fiber == nullptr ||
      __sanitizer_finish_switch_fiber == nullptr) {
    SwitchTo(EntryPoint, Context1, Context2, NewStack);
  }
  // The target lies on the old stack, which stays in place.
  SWITCH_TARGET Target = {EntryPoint, Context1, Context2};
  __sanitizer_start_switch_fiber(nullptr, mNextStackBottom, mNextStackSize);
  mNextStackBottom = nullptr;
  SwitchTo(ArriveOnAnnouncedStack, &Target, nullptr, NewStack);
}

IMAGE_EXPORT void HostMachineBind(const HOST_MACHINE_OPS *Ops) { mMachine = Ops; }

UINT32 MachineIoRead(UINT16 Port, UINT8 Width) { return Machine().IoRead(Machine().Context, Port, Width); }

VOID MachineIoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  Machine().IoWrite(Machine().Context, Port, Width, Value);
}

VOID MachineIoReadFifo(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  UINT8 *Byte = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++, Byte += Width) {
    UINT32 Value = MachineIoRead(Port, Width);
    for (UINT8 Shift = 0; Shift < Width; Shift++) {
      Byte[Shift] = (UINT8)(Value >> (8 * Shift));
    }
  }
}

VOID MachineIoWriteFifo(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  if (Machine().IoWriteFifo != nullptr) {
    Machine().IoWriteFifo(Machine().Context, Port, Width, Count, Buffer);
    return;
  }
  const UINT8 *Byte = (const UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++, Byte += Width) {
    UINT32 Value = 0;
    for (UINT8 Shift = 0; Shift < Width; Shift++) {
      Value |= (UINT32)Byte[Shift] << (8 * Shift);
    }
    MachineIoWrite(Port, Width, Value);
  }
}

UINT64 MachineMmioRead(UINTN Address, UINT8 Width) { return Machine().MmioRead(Machine().Context, Address, Width); }

VOID MachineMmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  Machine().MmioWrite(Machine().Context, Address, Width, Value);
}

BOOLEAN MachineReadMemory(UINT64 Address, VOID *Buffer, UINTN Length) {
  return Machine().MemoryRead != nullptr && Machine().MemoryRead(Machine().Context, Address, Buffer, Length) ? TRUE
                                                                                                            : FALSE;
}

BOOLEAN MachineIsNativeImage(const VOID *Image, UINTN Size) {
  // An ELF file: the host loader's shared objects.
  const UINT8 *Bytes = (const UINT8 *)Image;
  return Image != nullptr && Size >= 4 && Bytes[0] == 0x7F && Bytes[1] == 'E' && Bytes[2] == 'L' && Bytes[3] == 'F'
             ? TRUE
             : FALSE;
}

BOOLEAN MachineWriteMemory(UINT64 Address, const VOID *Buffer, UINTN Length) {
  return Machine().MemoryWrite != nullptr && Machine().MemoryWrite(Machine().Context, Address, Buffer, Length)
             ? TRUE
             : FALSE;
}

BOOLEAN MachineGetInterruptState() { return Machine().GetInterruptFlag(Machine().Context) ? TRUE : FALSE; }
VOID MachineEnableInterrupts() { Machine().SetInterruptFlag(Machine().Context, true); }
VOID MachineDisableInterrupts() { Machine().SetInterruptFlag(Machine().Context, false); }

VOID MachineCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 Registers[4] = {};
  Machine().Cpuid(Machine().Context, Leaf, SubLeaf, Registers);
  *Eax = Registers[0];
  *Ebx = Registers[1];
  *Ecx = Registers[2];
  *Edx = Registers[3];
}

UINTN MachineReadCr0() { return Machine().ReadCr(Machine().Context, 0); }
VOID MachineWriteCr0(UINTN Value) { Machine().WriteCr(Machine().Context, 0, Value); }
UINTN MachineReadCr2() { return Machine().ReadCr(Machine().Context, 2); }
VOID MachineWriteCr2(UINTN Value) { Machine().WriteCr(Machine().Context, 2, Value); }
UINTN MachineReadCr3() { return Machine().ReadCr(Machine().Context, 3); }
VOID MachineWriteCr3(UINTN Value) { Machine().WriteCr(Machine().Context, 3, Value); }
UINTN MachineReadCr4() { return Machine().ReadCr(Machine().Context, 4); }
VOID MachineWriteCr4(UINTN Value) { Machine().WriteCr(Machine().Context, 4, Value); }

VOID MachineReadIdtr(IA32_DESCRIPTOR *Idtr) {
  UINT16 Limit;
  UINT64 Base;
  Machine().ReadDescriptor(Machine().Context, 'I', &Limit, &Base);
  Idtr->Limit = Limit;
  Idtr->Base = Base;
}

VOID MachineWriteIdtr(const IA32_DESCRIPTOR *Idtr) {
  Machine().WriteDescriptor(Machine().Context, 'I', Idtr->Limit, Idtr->Base);
}

// The model's GDT has its flat 64-bit code descriptor at 0x38 and its data
// descriptor at 0x30.
UINT16 MachineReadCodeSegment() { return 0x38; }
UINT16 MachineReadDataSegment() { return 0x30; }
VOID MachineWriteDataSegments(UINT16) {}

// The model ends the run at the vector; a model that did not is a fault of
// the test, and the image stops there.
[[noreturn]] VOID MachineEnterWakingVector32(UINT32 Vector, VOID *) {
  if (Machine().WakingVector != nullptr) {
    Machine().WakingVector(Machine().Context, Vector, 32);
  }
  __builtin_trap();
}

[[noreturn]] VOID MachineEnterWakingVector16(UINT32 Vector) {
  if (Machine().WakingVector != nullptr) {
    Machine().WakingVector(Machine().Context, Vector, 16);
  }
  __builtin_trap();
}

VOID MachineReadGdtr(IA32_DESCRIPTOR *Gdtr) {
  UINT16 Limit;
  UINT64 Base;
  Machine().ReadDescriptor(Machine().Context, 'G', &Limit, &Base);
  Gdtr->Limit = Limit;
  Gdtr->Base = Base;
}

VOID MachineWriteGdtr(const IA32_DESCRIPTOR *Gdtr) {
  Machine().WriteDescriptor(Machine().Context, 'G', Gdtr->Limit, Gdtr->Base);
}

UINT64 MachineReadMsr(UINT32 Index) { return Machine().ReadMsr(Machine().Context, Index); }
VOID MachineWriteMsr(UINT32 Index, UINT64 Value) { Machine().WriteMsr(Machine().Context, Index, Value); }
UINT64 MachineReadTsc() { return Machine().ReadTsc(Machine().Context); }
VOID MachineWriteBackInvalidateCaches() { Machine().CacheOperation(Machine().Context, 'W'); }
VOID MachineInvalidateCaches() { Machine().CacheOperation(Machine().Context, 'I'); }
VOID MachinePause() { Machine().Pause(Machine().Context); }
VOID MachineHalt() { Machine().Halt(Machine().Context); }
VOID MachineBreakpoint() { Machine().Breakpoint(Machine().Context); }

VOID MachineWaitForDebugger(volatile UINTN *Flag) {
  if (*Flag == 0) {
    Machine().WaitForDebugger(Machine().Context);
  }
}

// The C library's block operations are watched by the sanitizers, so the host
// flavour uses them; they are also what the benchmarks compare against.
VOID MachineCopyForward(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}

VOID MachineCopyBackward(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}

VOID MachineFill8(VOID *Buffer, UINTN Count, UINT8 Value) { __builtin_memset(Buffer, Value, Count); }

namespace {

// Fills Size bytes with copies of the Width-byte Pattern: the first copy is
// stored as bytes (the buffer may be unaligned), then what is filled is
// copied after itself, doubling, so that a large fill is a few block copies
// and not a loop of stores.
VOID FillPattern(UINT8 *Buffer, UINTN Size, const VOID *Pattern, UINTN Width) {
  if (Size == 0) {
    return;
  }
  __builtin_memcpy(Buffer, Pattern, Width);
  for (UINTN Done = Width; Done < Size;) {
    const UINTN Step = Done < Size - Done ? Done : Size - Done;
    __builtin_memcpy(Buffer + Done, Buffer, Step);
    Done += Step;
  }
}

}  // namespace

VOID MachineFill16(VOID *Buffer, UINTN Count, UINT16 Value) { FillPattern((UINT8 *)Buffer, 2 * Count, &Value, 2); }

VOID MachineFill64(VOID *Buffer, UINTN Count, UINT64 Value) { FillPattern((UINT8 *)Buffer, 8 * Count, &Value, 8); }
