// Processor primitives of the base library: the interrupt flag, CPUID, cache
// and TLB control, halt, the IDT register and stack switching. The checked
// forms assert their pointer and alignment preconditions first.
#pragma once

#include <Base.h>
#include <Library/MachineLib.h>

// Returns the interrupt flag (TRUE when set) and clears it.
EFIAPI BOOLEAN SaveInterruptStateAndDisable();
// Sets the interrupt flag when State is TRUE and clears it otherwise; returns
// State.
EFIAPI BOOLEAN RestoreInterruptState(BOOLEAN State);

// Executes CPUID for Leaf and stores EAX, EBX, ECX and EDX through the
// outputs that are not NULL; returns Leaf.
EFIAPI UINT32 ReadCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
// The same with SubLeaf in ECX; returns Leaf.
EFIAPI UINT32 ReadCpuidSubleaf(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                               UINT32 *Edx);

// Writes back and invalidates the caches, then turns caching on (CR0.CD and
// CR0.NW cleared).
EFIAPI VOID EnableCaching();
// Turns caching off (CR0.CD set, CR0.NW cleared), then writes back and
// invalidates the caches.
EFIAPI VOID DisableCaching();
// Flushes the TLB by reloading CR3 with its own value.
EFIAPI VOID FlushTlb();
// Halts until the next interrupt.
EFIAPI VOID HaltCpu();

// Stores the IDT register into the 10-byte record Idtr.
EFIAPI VOID ReadIdtRegister(IA32_DESCRIPTOR *Idtr);
// The same without the pointer check.
EFIAPI VOID ReadIdtRegisterUnchecked(IA32_DESCRIPTOR *Idtr);

// Calls EntryPoint(Context1, Context2) on NewStack (16-byte aligned, the
// first byte above the stack) and does not return; an entry point that
// returns is reported and the processor stays there. Refused arguments are
// reported and SwitchStack returns without switching.
EFIAPI VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);
// The unchecked switch: the stack pointer becomes NewStack minus the callee's
// 32-byte register home area, then EntryPoint(Context1, Context2) runs.
[[noreturn]] EFIAPI VOID InternalStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                             VOID *Context2, VOID *NewStack);
// The switch from 32-bit code to 64-bit paging, which 64-bit images cannot
// make: reports its failure and returns.
EFIAPI VOID SwitchTo64BitPaging(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                                UINT64 NewStack);
