// After a failed assertion: wait on a volatile zero value of this frame, then
// back to the failing operation once a debugger changes it.
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

VOID DebugAfterAssert() {
  volatile UINTN Continue = 0;
  MachineWaitForDebugger(&Continue);
}
