// Reading the IDT register.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Stores the IDT base and limit through the pointer; only the second variant checks for NULL
// first.
EFIAPI VOID ReadIdtRegisterUnchecked(IA32_DESCRIPTOR *Idtr) { MachineReadIdtr(Idtr); }

EFIAPI VOID ReadIdtRegister(IA32_DESCRIPTOR *Idtr) {
  if (!ASSERT_HOLDS (Idtr != ((void *) 0))) {
    return;
  }
  MachineReadIdtr(Idtr);
}
