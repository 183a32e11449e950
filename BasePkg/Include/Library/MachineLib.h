// The one seam between the two flavours: the processor and machine
// primitives. In the firmware flavour these are the instructions themselves;
// in the host flavour they are forwarded to the host platform's machine model.
// Nothing above this interface knows which flavour it is built in.
//
// These are the unchecked primitives; the base library's checked operations
// (port, MMIO, CPUID, cache and interrupt helpers) assert their arguments and
// then call them.
#pragma once

#include <Base.h>

// The descriptor-table register image: a 16-bit limit and a 64-bit base.
#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN  Base;
};
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 10, "descriptor-table register image is 10 bytes");

// Entry of a stack switch: two contexts, never returns.
typedef VOID (EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2);

// Port I/O (Width is 1, 2 or 4 bytes).
UINT32 MachineIoRead(UINT16 Port, UINT8 Width);
VOID   MachineIoWrite(UINT16 Port, UINT8 Width, UINT32 Value);
// Repeated string I/O on one port.
VOID   MachineIoReadFifo(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer);
VOID   MachineIoWriteFifo(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer);

// Memory-mapped register access (Width is 1, 2, 4 or 8 bytes).
UINT64 MachineMmioRead(UINTN Address, UINT8 Width);
VOID   MachineMmioWrite(UINTN Address, UINT8 Width, UINT64 Value);

// Processor state.
BOOLEAN MachineGetInterruptState();
VOID    MachineEnableInterrupts();
VOID    MachineDisableInterrupts();
VOID    MachineCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINTN   MachineReadCr0();
VOID    MachineWriteCr0(UINTN Value);
UINTN   MachineReadCr2();
VOID    MachineWriteCr2(UINTN Value);
UINTN   MachineReadCr3();
VOID    MachineWriteCr3(UINTN Value);
UINTN   MachineReadCr4();
VOID    MachineWriteCr4(UINTN Value);
VOID    MachineReadIdtr(IA32_DESCRIPTOR *Idtr);
VOID    MachineWriteIdtr(const IA32_DESCRIPTOR *Idtr);
VOID    MachineReadGdtr(IA32_DESCRIPTOR *Gdtr);
VOID    MachineWriteGdtr(const IA32_DESCRIPTOR *Gdtr);
// The code and data segment selectors in use (CS and DS). The host flavour
// answers with the selectors of the model's flat 64-bit descriptors.
UINT16  MachineReadCodeSegment();
UINT16  MachineReadDataSegment();
// Loads DS, ES, FS, GS and SS with Selector. The host flavour's model has no
// segments: there is nothing to load.
VOID    MachineWriteDataSegments(UINT16 Selector);
UINT64  MachineReadMsr(UINT32 Index);
VOID    MachineWriteMsr(UINT32 Index, UINT64 Value);
UINT64  MachineReadTsc();
VOID    MachineWriteBackInvalidateCaches();
VOID    MachineInvalidateCaches();
VOID    MachinePause();
VOID    MachineHalt();

// A failed assertion in an image whose policy is a breakpoint trap.
VOID MachineBreakpoint();
// Waits until *Flag is no longer zero, which only a debugger can do. The host
// flavour tells the machine model, which records the wait and lets it end.
VOID MachineWaitForDebugger(volatile UINTN *Flag);

// Tells the machine where the stack that the next MachineStackSwitch moves
// to lies: [Bottom, Bottom + Size). The host flavour announces the switch to
// the address sanitizer with it; the firmware flavour has nothing to tell.
VOID MachineAnnounceStack(VOID *Bottom, UINTN Size);
// Switches to NewStack (already holding the callee's 32-byte home area) and
// calls EntryPoint(Context1, Context2); does not return.
[[noreturn]] VOID MachineStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                     VOID *Context2, VOID *NewStack);

// The last step of an S3 resume: control leaves the firmware for the
// operating system's waking vector and never comes back. The 32-bit form
// leaves long mode for 32-bit protected mode with paging off, through the
// flat code (0x10) and data (0x18) descriptors of the GDT in force, and
// jumps to Vector with interrupts off and the stack pointer at StackTop
// (below 4 GiB, as Vector is). The real-mode form belongs to a boot script
// executor, which brings the real-mode code below 1 MiB that alone can enter
// such a vector: the firmware flavour's form only halts there. In the host
// flavour both tell the machine model, which ends the run at the vector.
[[noreturn]] VOID MachineEnterWakingVector32(UINT32 Vector, VOID *StackTop);
[[noreturn]] VOID MachineEnterWakingVector16(UINT32 Vector);

// Memory at physical addresses, as the commands that dump and change it reach
// it: TRUE when the Length bytes were copied. The firmware flavour copies
// (units of Length bytes when that is 1, 2, 4 or 8 and the address is aligned
// to it); the host flavour asks the machine model, which refuses addresses
// where it has no memory.
BOOLEAN MachineReadMemory(UINT64 Address, VOID *Buffer, UINTN Length);
BOOLEAN MachineWriteMemory(UINT64 Address, const VOID *Buffer, UINTN Length);

// TRUE when the Size bytes at Image are an image in the flavour's own format
// that is not PE32+: the host flavour's shared objects, which its image
// loader takes in place of PE32+ files. Always FALSE in the firmware
// flavour.
BOOLEAN MachineIsNativeImage(const VOID *Image, UINTN Size);

// The unchecked block primitives behind the memory library. The firmware
// flavour uses the processor's string instructions; the host flavour the C
// library's block operations and plain or vector loads, so that the sanitizers
// see every access.
VOID  MachineCopyForward(VOID *Destination, const VOID *Source, UINTN Length);
VOID  MachineCopyBackward(VOID *Destination, const VOID *Source, UINTN Length);
VOID  MachineFill8(VOID *Buffer, UINTN Count, UINT8 Value);
VOID  MachineFill16(VOID *Buffer, UINTN Count, UINT16 Value);
VOID  MachineFill64(VOID *Buffer, UINTN Count, UINT64 Value);
// Compares up to Length bytes and stops at the first difference; returns the
// difference of the last two bytes compared, as unsigned values.
#if defined(FLAVOUR_HOST)
// The host flavour picks its compare on the first call, by what the processor
// has. Callers call one entry directly, which tests a flag for which was
// picked: cheaper for the caller than a call through a pointer.
extern "C" INTN MachineCompare8(const VOID *Destination, const VOID *Source, UINTN Length);
#else
INTN  MachineCompare8(const VOID *Destination, const VOID *Source, UINTN Length);
#endif
// Blocks of up to kMachineMediumBlock bytes, where the machine has a copy and
// a fill for them quicker than its long ones; 0 where it has none (the
// firmware flavour, which does not define them). The copy takes blocks from
// kMachineMediumCopy bytes and ranges that overlap either way, the fill
// blocks from 65 bytes. Both return their first argument.
#if defined(FLAVOUR_HOST)
constexpr UINTN kMachineMediumBlock = 512;
constexpr UINTN kMachineMediumCopy = 32;
#else
constexpr UINTN kMachineMediumBlock = 0;
constexpr UINTN kMachineMediumCopy = 0;
#endif
extern "C" VOID *MachineCopyMedium(VOID *Destination, const VOID *Source, UINTN Length);
extern "C" VOID *MachineFillMedium(VOID *Buffer, UINTN Length, UINT8 Value);
// In the host flavour's builds with the address sanitizer, copies past the
// short ones go through MachineMoveChecked: where the ranges overlap it
// checks both once and moves the block a piece at a time, where the
// sanitizer's memmove would move it a byte at a time. It returns its first
// argument. Not in other builds, which leave such copies to memmove.
#if defined(FLAVOUR_HOST) && defined(__SANITIZE_ADDRESS__)
constexpr bool kMachineChecksMoves = true;
#elif defined(FLAVOUR_HOST) && defined(__has_feature)
constexpr bool kMachineChecksMoves = __has_feature(address_sanitizer);
#else
constexpr bool kMachineChecksMoves = false;
#endif
extern "C" VOID *MachineMoveChecked(VOID *Destination, const VOID *Source, UINTN Length);
