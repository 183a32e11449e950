// SHA-2 digests over the crypto library's context structures.
#include <Library/BaseCryptLib.h>

#include <openssl/sha.h>

namespace {

// One digest's calls, shared by the three sizes.
template <typename Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t),
          int (*Final)(unsigned char *, Ctx *)>
struct Sha2 {
  // OpenSSL's calls return 1 on success, and the comparison turns that into a BOOLEAN; the null
  // test short-circuits, so a null context never reaches the library.
  static BOOLEAN DoInit(VOID *Context) { return Context != nullptr && Init((Ctx *)Context) == 1; }
  static BOOLEAN DoUpdate(VOID *Context, CONST VOID *Data, UINTN DataSize) {
    // A null Data passes only together with a DataSize of 0.
    if (Context == nullptr || (Data == nullptr && DataSize != 0)) {
      return FALSE;
    }
    // An empty update succeeds without calling the library and leaves the digest state as it was.
    return DataSize == 0 || Update((Ctx *)Context, Data, DataSize) == 1;
  }
  // The library takes the digest first and the context second, the reverse of the order here.
  // Digest must have room for the full 32, 48 or 64 bytes.
  static BOOLEAN DoFinal(VOID *Context, UINT8 *Digest) {
    return Context != nullptr && Digest != nullptr && Final(Digest, (Ctx *)Context) == 1;
  }
};

using Sha256Calls = Sha2<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>;
using Sha384Calls = Sha2<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>;
using Sha512Calls = Sha2<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>;

}  // namespace

EFIAPI UINTN Sha256GetContextSize(VOID) { return sizeof(SHA256_CTX); }
EFIAPI BOOLEAN Sha256Init(VOID *Context) { return Sha256Calls::DoInit(Context); }
EFIAPI BOOLEAN Sha256Update(VOID *Context, CONST VOID *Data, UINTN DataSize) {
  return Sha256Calls::DoUpdate(Context, Data, DataSize);
}
EFIAPI BOOLEAN Sha256Final(VOID *Context, UINT8 *Digest) { return Sha256Calls::DoFinal(Context, Digest); }

// SHA-384 shares SHA-512's context structure, so both sizes are equal. The initialiser sets the
// starting values and the digest length, so a context must stay with the family of calls that
// initialised it.
EFIAPI UINTN Sha384GetContextSize(VOID) { return sizeof(SHA512_CTX); }
EFIAPI BOOLEAN Sha384Init(VOID *Context) { return Sha384Calls::DoInit(Context); }
EFIAPI BOOLEAN Sha384Update(VOID *Context, CONST VOID *Data, UINTN DataSize) {
  return Sha384Calls::DoUpdate(Context, Data, DataSize);
}
EFIAPI BOOLEAN Sha384Final(VOID *Context, UINT8 *Digest) { return Sha384Calls::DoFinal(Context, Digest); }

EFIAPI UINTN Sha512GetContextSize(VOID) { return sizeof(SHA512_CTX); }
EFIAPI BOOLEAN Sha512Init(VOID *Context) { return Sha512Calls::DoInit(Context); }
EFIAPI BOOLEAN Sha512Update(VOID *Context, CONST VOID *Data, UINTN DataSize) {
  return Sha512Calls::DoUpdate(Context, Data, DataSize);
}
EFIAPI BOOLEAN Sha512Final(VOID *Context, UINT8 *Digest) { return Sha512Calls::DoFinal(Context, Digest); }
