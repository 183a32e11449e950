// Fuzzes the decoder with the input as a compressed buffer, and the pair:
// the input compressed must decompress to itself. Checks: the sanitizers,
// and the round trip. The encoder's working memory comes from the C
// library here, as it does in a build tool.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiCompressLib.h>

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The encoder holds one block at a time: the size of the block handed out,
// and the last block released, kept for the next allocation of its size
// (the encoder's working memory is large enough to be mapped afresh for
// every allocation, and faulting its pages in took a third of a run). The
// kept block stays poisoned, so a use after release is still reported.
size_t mHandedSize = 0;
void *mKept = nullptr;
size_t mKeptSize = 0;

}  // namespace

EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) {
  mHandedSize = AllocationSize;
  if (mKept != nullptr && mKeptSize == AllocationSize) {
    void *Block = mKept;
    mKept = nullptr;
    ASAN_UNPOISON_MEMORY_REGION(Block, AllocationSize);
    std::memset(Block, 0, AllocationSize);
    return Block;
  }
  return std::calloc(1, AllocationSize);
}

EFIAPI VOID ReleasePool(VOID *Buffer) {
  if (Buffer == nullptr) {
    return;
  }
  std::free(mKept);
  mKept = Buffer;
  mKeptSize = mHandedSize;
  ASAN_POISON_MEMORY_REGION(Buffer, mKeptSize);
}

// A buffer of exactly Size bytes, left as the allocator gives it: the
// decoder and the encoder write what they produce, and only the pages they
// write are touched.
std::unique_ptr<uint8_t[]> Buffer(size_t Size) { return std::unique_ptr<uint8_t[]>(new uint8_t[Size]); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  if (UefiDecompressGetInfo(Data, (UINT32)Size, &OutputSize, &ScratchSize) == RETURN_SUCCESS &&
      OutputSize <= (1u << 20)) {
    auto Out = Buffer(OutputSize);
    auto Scratch = Buffer(ScratchSize);
    UefiDecompress(Data, (UINT32)Size, Out.get(), OutputSize, Scratch.get(), ScratchSize);
  }
  // First into as many bytes as the input has, which what compresses fits;
  // what does not is refused with the size it needs, and made again.
  UINT64 PackedSize = Size;
  auto Packed = Buffer(Size);
  RETURN_STATUS Status = CompressBuffer(Data, Size, Packed.get(), &PackedSize);
  if (Status == RETURN_BUFFER_TOO_SMALL && PackedSize > Size) {
    Packed = Buffer(PackedSize);
    Status = CompressBuffer(Data, Size, Packed.get(), &PackedSize);
  }
  if (Status != RETURN_SUCCESS ||
      UefiDecompressGetInfo(Packed.get(), (UINT32)PackedSize, &OutputSize, &ScratchSize) != RETURN_SUCCESS ||
      OutputSize != Size) {
    std::abort();
  }
  auto Back = Buffer(Size + 1);
  auto Scratch = Buffer(ScratchSize);
  if (UefiDecompress(Packed.get(), (UINT32)PackedSize, Back.get(), (UINT32)Size, Scratch.get(), ScratchSize) !=
          RETURN_SUCCESS ||
      (Size != 0 && std::memcmp(Back.get(), Data, Size) != 0)) {
    std::abort();
  }
  return 0;
}
