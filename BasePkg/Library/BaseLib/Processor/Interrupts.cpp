// Saving, clearing and restoring the interrupt flag.
#include <Library/BaseLib.h>

EFIAPI BOOLEAN SaveInterruptStateAndDisable() {
  BOOLEAN State = MachineGetInterruptState();
  MachineDisableInterrupts();
  return State;
}

EFIAPI BOOLEAN RestoreInterruptState(BOOLEAN State) {
  if (State) {
    MachineEnableInterrupts();
  } else {
    MachineDisableInterrupts();
  }
  return State;
}
