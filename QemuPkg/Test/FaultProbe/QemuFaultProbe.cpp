// A test PEI module that faults as the firmware configuration device's file
// "opt/zolt/test-fault" asks: "exception" (an undefined instruction),
// "assert" (a failed assertion) or "hang" (a loop that never ends). Without
// the file it does nothing.
#include "../FwCfgProbe.h"

#include <Library/DebugLib.h>

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  CHAR8 Fault[16] = {};
  UINT32 Size = 0;
  if (qemutest::FwCfgFindFile("opt/zolt/test-fault", &Size)) {
    for (UINT32 Index = 0; Index < Size && Index < sizeof Fault - 1; Index++) {
      Fault[Index] = (CHAR8)ReadPort8(qemutest::kFwCfgDataPort);
      if (Fault[Index] == '\n') {
        Fault[Index] = '\0';
        break;
      }
    }
  }
  if (qemutest::SameText(Fault, "exception")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: an undefined instruction\n"));
    __builtin_trap();
  } else if (qemutest::SameText(Fault, "assert")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: a failed assertion\n"));
    ASSERT(Fault[0] == '\0');
  } else if (qemutest::SameText(Fault, "hang")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: a loop without end\n"));
    for (volatile UINTN Forever = 1; Forever != 0;) {
    }
  }
  return EFI_SUCCESS;
}
