// Fuzzes the image hasher's header reader: any file either is refused or
// has every range the digest reads inside it, so hashing an accepted file
// never reads outside it (the sanitizers watch the bytes), and the PE/COFF
// read routine never reads past its file.
#include "../Test/PoolPlatform.h"

#include "../ImageHash.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  PoolPlatformSetUp();
  if (Size > 0x40000) {
    return 0;
  }
  // A copy of exactly Size bytes, so that a read past its end is seen.
  std::vector<uint8_t> File(Data, Data + Size);
  PE_IMAGE_LAYOUT Layout;
  if (ReadPeImageLayout(File.data(), File.size(), &Layout) == EFI_SUCCESS) {
    if (Layout.SizeOfHeaders > Size || Layout.SecurityEntryOffset + 8 > Layout.SizeOfHeaders ||
        (UINT64)Layout.CertificateOffset + Layout.CertificateSize > Size) {
      std::abort();
    }
    LoadImageForHashing(File.data(), File.size(), &Layout);
    if (!HashPeImageSha256()) {
      std::abort();
    }
  }
  HASH_IMAGE_FILE Handle = {File.data(), File.size()};
  uint8_t Buffer[64];
  UINTN ReadSize = sizeof Buffer;
  UINTN Offset = Size > 0 ? Data[0] * 16 : 0;
  if (ReadImageBuffer(&Handle, Offset, &ReadSize, Buffer) == RETURN_SUCCESS && Offset + ReadSize > Size &&
      ReadSize != 0) {
    std::abort();
  }
  return 0;
}
