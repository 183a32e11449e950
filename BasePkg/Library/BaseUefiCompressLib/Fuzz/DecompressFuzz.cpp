// Fuzzes the decoder with the input as a compressed buffer, and the pair:
// the input compressed must decompress to itself. Checks: the sanitizers,
// and the round trip. The encoder's working memory comes from the C
// library here, as it does in a build tool.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiCompressLib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) { return std::calloc(1, AllocationSize); }
EFIAPI VOID ReleasePool(VOID *Buffer) { std::free(Buffer); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  if (UefiDecompressGetInfo(Data, (UINT32)Size, &OutputSize, &ScratchSize) == RETURN_SUCCESS &&
      OutputSize <= (1u << 20)) {
    std::vector<uint8_t> Out(OutputSize);
    std::vector<uint8_t> Scratch(ScratchSize);
    UefiDecompress(Data, (UINT32)Size, Out.data(), OutputSize, Scratch.data(), ScratchSize);
  }
  UINT64 PackedSize = 0;
  CompressBuffer(Data, Size, nullptr, &PackedSize);
  std::vector<uint8_t> Packed(PackedSize);
  if (CompressBuffer(Data, Size, Packed.data(), &PackedSize) != RETURN_SUCCESS ||
      UefiDecompressGetInfo(Packed.data(), (UINT32)PackedSize, &OutputSize, &ScratchSize) != RETURN_SUCCESS ||
      OutputSize != Size) {
    std::abort();
  }
  std::vector<uint8_t> Back(Size + 1);
  std::vector<uint8_t> Scratch(ScratchSize);
  if (UefiDecompress(Packed.data(), (UINT32)PackedSize, Back.data(), (UINT32)Size, Scratch.data(), ScratchSize) !=
          RETURN_SUCCESS ||
      (Size != 0 && std::memcmp(Back.data(), Data, Size) != 0)) {
    std::abort();
  }
  return 0;
}
