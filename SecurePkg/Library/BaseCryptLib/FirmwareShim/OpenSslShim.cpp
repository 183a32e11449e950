// The C functions the firmware flavour's OpenSSL sources call, over the
// image's pool and memory routines. The digests use only OPENSSL_cleanse and
// the memory copies; the rest serve the ASN.1 string routines that share a
// source file with the DER parser, which no image calls (the linker drops
// them), and are complete all the same.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include <stddef.h>

namespace {

// Every block carries its size in front, for realloc.
constexpr size_t kBlockHeader = 16;

void *Allocate(size_t Size, bool Clear) {
  if (Size > MAX_UINTN - kBlockHeader) {
    return nullptr;
  }
  UINT8 *Block = (UINT8 *)(Clear ? AllocateClearedPool(Size + kBlockHeader) : AllocateBootPool(Size + kBlockHeader));
  if (Block == nullptr) {
    return nullptr;
  }
  *(size_t *)Block = Size;
  return Block + kBlockHeader;
}

}  // namespace

extern "C" {

void *CRYPTO_malloc(size_t Size, const char *, int) { return Allocate(Size, false); }
void *CRYPTO_zalloc(size_t Size, const char *, int) { return Allocate(Size, true); }

void CRYPTO_free(void *Buffer, const char *, int) {
  if (Buffer != nullptr) {
    ReleasePool((UINT8 *)Buffer - kBlockHeader);
  }
}

void *CRYPTO_realloc(void *Buffer, size_t Size, const char *File, int Line) {
  if (Buffer == nullptr) {
    return CRYPTO_malloc(Size, File, Line);
  }
  if (Size == 0) {
    CRYPTO_free(Buffer, File, Line);
    return nullptr;
  }
  void *Grown = Allocate(Size, false);
  if (Grown != nullptr) {
    size_t Old = *(size_t *)((UINT8 *)Buffer - kBlockHeader);
    CopyBytes(Grown, Buffer, Old < Size ? Old : Size);
    CRYPTO_free(Buffer, File, Line);
  }
  return Grown;
}

// Clears memory in a way the optimiser keeps.
void OPENSSL_cleanse(void *Buffer, size_t Size) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  while (Size-- != 0) {
    *Bytes++ = 0;
  }
}

// The firmware keeps no error queue: OpenSSL's error reports go nowhere.
void ERR_new(void) {}
void ERR_set_debug(const char *, int, const char *) {}
void ERR_set_error(int, int, const char *, ...) {}

// No stack of OpenSSL objects exists here: every stack is empty.
int OPENSSL_sk_num(const void *) { return -1; }
void *OPENSSL_sk_value(const void *, int) { return nullptr; }

size_t strlen(const char *String) {
  size_t Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

char *strncpy(char *Destination, const char *Source, size_t Size) {
  size_t Index = 0;
  for (; Index < Size && Source[Index] != 0; Index++) {
    Destination[Index] = Source[Index];
  }
  for (; Index < Size; Index++) {
    Destination[Index] = 0;
  }
  return Destination;
}

}  // extern "C"
