// The stack switch: the same instructions in both flavours, since user mode
// may move its stack pointer as well.
#include <Library/MachineLib.h>

[[noreturn]] VOID MachineStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                     VOID *Context2, VOID *NewStack) {
  // The new stack already holds the callee's home area; the call uses the
  // UEFI convention (contexts in RCX and RDX).
  __asm__ __volatile__(
      "movq %0, %%rsp\n\t"
      "callq *%1\n\t"
      "ud2"
      :
      : "r"(NewStack), "r"(EntryPoint), "c"(Context1), "d"(Context2)
      : "memory");
  __builtin_unreachable();
}
