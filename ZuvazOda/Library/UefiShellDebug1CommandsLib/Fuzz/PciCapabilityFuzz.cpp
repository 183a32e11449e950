// Fuzzes the reading of a configuration space: the input is the 256-byte
// header followed by the extended space 0x100-0xFFF (short inputs are padded
// with zeros), and the -ec filter comes from its first two bytes after the
// space. Checks: the sanitizers (every read stays inside the two buffers,
// which are allocated to their exact sizes) and that the walks end.
#include "../../../Application/Shell/Fuzz/FuzzPlatform.h"

#include <cstring>
#include <vector>

#include "../Pci.h"

extern CONST UINT8 *PciConfigSpaceBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = new fuzz::Platform();
  (void)Platform;
  std::vector<uint8_t> Header(0x100), Extended(0xF00);
  std::memcpy(Header.data(), Data, Size < 0x100 ? Size : 0x100);
  if (Size > 0x100) {
    std::memcpy(Extended.data(), Data + 0x100, Size - 0x100 < 0xF00 ? Size - 0x100 : 0xF00);
  }
  UINT16 Filter = 0xFFFF;
  if (Size >= 0x1002) {
    Filter = (UINT16)(Data[0x1000] | Data[0x1001] << 8);
  }
  PciConfigSpaceBase = Header.data();
  ExplainPciCommonHeader(Header.data());
  const UINTN Capability = FindPcieCapability(Header.data());
  if (Capability != 0 && ExplainPcieCapability(Header.data(), Capability)) {
    ExplainPcieExtendedCapabilities(Extended.data(), Filter, 0x3F);
  }
  PciConfigSpaceBase = nullptr;
  return 0;
}
