// Fuzzes dmpstore's save-file reader with the input as a whole save file.
// Checks: the sanitizers, and that every entry it takes holds a terminated
// name and data that lie within the input.
#include "../../../Application/Shell/Fuzz/FuzzPlatform.h"

#include <cstdlib>

#include "../DmpStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = new fuzz::Platform();
  (void)Platform;
  LIST_LINK List;
  InitListHead(&List);
  SHELL_STATUS Result = ParseSaveRecords(Data, Size, &List);
  UINTN Taken = 0;
  for (LIST_LINK *Link = GetFirstNode(&List); !IsListEnd(&List, Link); Link = GetNodeAfter(&List, Link)) {
    auto *Entry = BASE_CR(Link, LOADED_VARIABLE_ENTRY, Link);
    UINTN NameSize = StrSize(Entry->Name);
    Taken += NameSize + Entry->DataSize + 32;
    if (Taken > Size) {
      std::abort();
    }
  }
  if (Result == SHELL_SUCCESS && Taken != Size) {
    std::abort();
  }
  FreeLoadedVariables(&List);
  return 0;
}
