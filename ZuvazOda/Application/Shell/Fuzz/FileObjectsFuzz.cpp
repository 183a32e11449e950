// Fuzzes the read and write paths of the Shell's own file objects: a memory
// file in either mode, an environment-variable file, and the converting
// wrapper around either. The input chooses the object, then a run of
// operations (write, read, set and get the position, flush), each with a
// length; written bytes come from the input in a buffer of exactly their
// size, reads go to a buffer of exactly the size asked. Checks: the
// sanitizers, a memory file's position and content within its buffer after
// every write, and no read that reports more than it was asked.
#include "FuzzPlatform.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdlib>
#include <vector>

#include "../FileHandleWrappers.h"
#include "../ShellProtocol.h"

namespace {

struct Reader {
  const uint8_t *Data;
  size_t Size;
  bool Empty() const { return Size == 0; }
  uint8_t Byte() {
    if (Size == 0) {
      return 0;
    }
    Size--;
    return *Data++;
  }
};

void CheckMemory(const SHELL_MEMORY_FILE *Memory) {
  if (Memory != nullptr && (Memory->ContentSize > Memory->BufferSize || Memory->Position > Memory->BufferSize)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = new fuzz::Platform();
  (void)Platform;
  Reader Input{Data, Size};
  uint8_t Kind = Input.Byte() % 6;
  SHELL_MEMORY_FILE *Memory = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Kind <= 1 || Kind == 4) {
    Memory = ShellCreateMemoryFile(Kind == 0 || Kind == 4);
    File = &Memory->File;
  } else {
    File = &ShellOpenEnvVarFile(u"fz")->File;
  }
  if (Kind >= 4) {
    File = &ShellWrapFileInterface(File)->File;
  }

  for (int Steps = 0; !Input.Empty() && Steps < 64; Steps++) {
    uint8_t Operation = Input.Byte() % 5;
    size_t Length = Input.Byte();
    switch (Operation) {
      case 0: {
        std::vector<uint8_t> Bytes;
        for (size_t Index = 0; Index < Length && !Input.Empty(); Index++) {
          Bytes.push_back(Input.Byte());
        }
        UINTN Given = Bytes.size();
        File->Write(File, &Given, Bytes.empty() ? nullptr : Bytes.data());
        CheckMemory(Memory);
        if (Memory != nullptr && Memory->ContentSize != Memory->Position) {
          std::abort();
        }
        break;
      }
      case 1: {
        std::vector<uint8_t> Buffer(Length);
        UINTN Wanted = Length;
        EFI_STATUS Status = File->Read(File, &Wanted, Length == 0 ? nullptr : Buffer.data());
        if (!EFI_ERROR(Status) && Wanted > Length) {
          std::abort();
        }
        CheckMemory(Memory);
        break;
      }
      case 2:
        File->SetPosition(File, Length);
        CheckMemory(Memory);
        break;
      case 3: {
        UINT64 Position = 0;
        File->GetPosition(File, &Position);
        break;
      }
      default:
        File->Flush(File);
        break;
    }
  }
  File->Close(File);
  ShellEnvStore(u"fz", nullptr, TRUE);
  ShellEndCommandBuffers(nullptr);
  return 0;
}
