// The machine primitives of the host flavour: every privileged operation is
// forwarded to the host platform's machine model through the table the loader
// binds; the block primitives are plain loops that the sanitizers can see.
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

VOID MachineFill16(VOID *Buffer, UINTN Count, UINT16 Value) {
  UINT8 *B = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    __builtin_memcpy(B + 2 * Index, &Value, 2);
  }
}

VOID MachineFill64(VOID *Buffer, UINTN Count, UINT64 Value) {
  // The buffer may be unaligned: each word is stored as bytes.
  UINT8 *B = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    __builtin_memcpy(B + 8 * Index, &Value, 8);
  }
}

INTN MachineCompare8(const VOID *Destination, const VOID *Source, UINTN Length) {
  const UINT8 *D = (const UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  // Skip equal 8-byte words, then find the first differing byte; with no
  // difference, the last bytes compared are the last of the range.
  UINTN Index = 0;
  while (Index + 8 < Length) {
    UINT64 Left, Right;
    __builtin_memcpy(&Left, D + Index, 8);
    __builtin_memcpy(&Right, S + Index, 8);
    if (Left != Right) {
      break;
    }
    Index += 8;
  }
  while (Index + 1 < Length && D[Index] == S[Index]) {
    Index++;
  }
  return (INTN)D[Index] - (INTN)S[Index];
}
