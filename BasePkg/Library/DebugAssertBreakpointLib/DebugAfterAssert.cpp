// After a failed assertion: a breakpoint trap, for a debugger to take over.
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

VOID DebugAfterAssert() { MachineBreakpoint(); }
