// A small application image that exercises the base library the way real
// images do: it writes a greeting to the debug port and returns success.
#include <Library/MachineLib.h>

IMAGE_EXPORT UINTN EFIAPI _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) {
  static const char kText[] = "BaseSelfTest\n";
  for (const char *Byte = kText; *Byte != 0; Byte++) {
    MachineIoWrite(0x402, 1, (UINT8)*Byte);
  }
  return 0;
}
