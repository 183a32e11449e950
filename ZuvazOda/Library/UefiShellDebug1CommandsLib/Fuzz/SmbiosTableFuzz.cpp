// Fuzzes the SMBIOS structure walk and printer with the input as a whole
// structure table (in a buffer of exactly its size); the bytes after a
// type-15 structure stand for its event log area. Checks: the sanitizers
// (no read outside the table), that every structure found lies inside it,
// and that the walk ends.
#include "../../../Application/Shell/Fuzz/FuzzPlatform.h"

#include <cstdlib>
#include <vector>

#include "../Smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = new fuzz::Platform();
  (void)Platform;
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  const SmbiosTableView Table = {Bytes.data(), Bytes.size(), 3, 2};
  for (UINTN At = 0;;) {
    const UINTN Length = Table.StructureLength(At);
    if (Length == 0) {
      break;
    }
    if (Length > Size - At) {
      std::abort();
    }
    SmbiosPrintStructure(Table, At, SHOW_ALL);
    if (Bytes[At] == 15) {
      // What follows the structure stands for its log area.
      SmbiosPrintEventLog(Table, At, Bytes.data() + At + Length, Size - At - Length);
    }
    At += Length;
  }
  return 0;
}
