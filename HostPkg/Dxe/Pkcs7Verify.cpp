// The check of an authenticated write's PKCS#7 signature, with the
// distribution's libcrypto. The library is loaded when the first signature
// is checked: most runs check none, and loading and relocating it took as
// long as the rest of hostvm's start-up.
#include <HostVariableAuthentication.h>

#include <dlfcn.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <openssl/opensslv.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <type_traits>

namespace host {
namespace {

#define HOST_CRYPTO_TEXT(Number) #Number
#define HOST_CRYPTO_SONAME(Major) "libcrypto.so." HOST_CRYPTO_TEXT(Major)

// The libcrypto functions the check calls, found in the library once it is
// loaded.
struct CryptoFunctions {
  decltype(&::d2i_PKCS7) d2i_PKCS7;
  decltype(&::PKCS7_free) PKCS7_free;
  decltype(&::PKCS7_verify) PKCS7_verify;
  decltype(&::OBJ_obj2nid) OBJ_obj2nid;
  decltype(&::d2i_X509) d2i_X509;
  decltype(&::X509_free) X509_free;
  decltype(&::X509_STORE_new) X509_STORE_new;
  decltype(&::X509_STORE_free) X509_STORE_free;
  decltype(&::X509_STORE_add_cert) X509_STORE_add_cert;
  decltype(&::X509_STORE_set_flags) X509_STORE_set_flags;
  decltype(&::X509_STORE_set_purpose) X509_STORE_set_purpose;
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
  decltype(&::BIO_free) BIO_free;
  decltype(&::ERR_clear_error) ERR_clear_error;
};

// Loads libcrypto and finds its functions the first time it is called; null
// (said once on standard error) when the library or one of them is missing,
// and then no signature verifies.
const CryptoFunctions *Crypto() {
  static const CryptoFunctions *Loaded = [] () -> const CryptoFunctions * {
    static CryptoFunctions Functions;
    const char *Name = HOST_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR);
    void *Library = dlopen(Name, RTLD_NOW | RTLD_LOCAL);
    bool Complete = Library != nullptr;
    const auto Find = [&](auto &Function, const char *Symbol) {
      void *Address = Library != nullptr ? dlsym(Library, Symbol) : nullptr;
      Function = reinterpret_cast<std::remove_reference_t<decltype(Function)>>(Address);
      Complete = Complete && Address != nullptr;
    };
    Find(Functions.d2i_PKCS7, "d2i_PKCS7");
    Find(Functions.PKCS7_free, "PKCS7_free");
    Find(Functions.PKCS7_verify, "PKCS7_verify");
    Find(Functions.OBJ_obj2nid, "OBJ_obj2nid");
    Find(Functions.d2i_X509, "d2i_X509");
    Find(Functions.X509_free, "X509_free");
    Find(Functions.X509_STORE_new, "X509_STORE_new");
    Find(Functions.X509_STORE_free, "X509_STORE_free");
    Find(Functions.X509_STORE_add_cert, "X509_STORE_add_cert");
    Find(Functions.X509_STORE_set_flags, "X509_STORE_set_flags");
    Find(Functions.X509_STORE_set_purpose, "X509_STORE_set_purpose");
    Find(Functions.BIO_new_mem_buf, "BIO_new_mem_buf");
    Find(Functions.BIO_free, "BIO_free");
    Find(Functions.ERR_clear_error, "ERR_clear_error");
    if (!Complete) {
      const char *Reason = dlerror();
      std::fprintf(stderr, "hostvm: %s cannot be used (%s): no PKCS#7 signature verifies\n", Name,
                   Reason != nullptr ? Reason : "a function is missing");
      return nullptr;
    }
    return &Functions;
  }();
  return Loaded;
}

struct FreePkcs7 {
  void operator()(PKCS7 *Object) const { Crypto()->PKCS7_free(Object); }
};
struct FreeStore {
  void operator()(X509_STORE *Object) const { Crypto()->X509_STORE_free(Object); }
};
struct FreeX509 {
  void operator()(X509 *Object) const { Crypto()->X509_free(Object); }
};
struct FreeBio {
  void operator()(BIO *Object) const { Crypto()->BIO_free(Object); }
};

// The DER length octets of Length.
void PutDerLength(std::vector<uint8_t> &Out, size_t Length) {
  if (Length < 0x80) {
    Out.push_back(static_cast<uint8_t>(Length));
    return;
  }
  uint8_t Octets[sizeof(size_t)];
  int Count = 0;
  for (size_t Left = Length; Left != 0; Left >>= 8) {
    Octets[Count++] = static_cast<uint8_t>(Left);
  }
  Out.push_back(static_cast<uint8_t>(0x80 | Count));
  while (Count > 0) {
    Out.push_back(Octets[--Count]);
  }
}

// Parses DER that must be one whole PKCS#7 structure; null otherwise.
std::unique_ptr<PKCS7, FreePkcs7> ParseWhole(std::span<const uint8_t> Der) {
  if (Der.empty() || Der.size() > LONG_MAX) {
    return nullptr;
  }
  const unsigned char *At = Der.data();
  std::unique_ptr<PKCS7, FreePkcs7> Parsed(Crypto()->d2i_PKCS7(nullptr, &At, static_cast<long>(Der.size())));
  if (Parsed != nullptr && At != Der.data() + Der.size()) {
    Parsed.reset();
  }
  return Parsed;
}

// The signature as a PKCS#7 structure: a ContentInfo as it stands, a bare
// SignedData (what the authenticated write carries) wrapped in one.
std::unique_ptr<PKCS7, FreePkcs7> SignedDataOf(std::span<const uint8_t> Signature) {
  if (auto Whole = ParseWhole(Signature); Whole != nullptr) {
    return Whole;
  }
  static constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  std::vector<uint8_t> Explicit = {0xA0};
  PutDerLength(Explicit, Signature.size());
  Explicit.insert(Explicit.end(), Signature.begin(), Signature.end());
  std::vector<uint8_t> Wrapped = {0x30};
  PutDerLength(Wrapped, sizeof kSignedDataOid + Explicit.size());
  Wrapped.insert(Wrapped.end(), kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid);
  Wrapped.insert(Wrapped.end(), Explicit.begin(), Explicit.end());
  return ParseWhole(Wrapped);
}

}  // namespace

bool VerifyPkcs7(std::span<const uint8_t> Signature, const std::vector<std::span<const uint8_t>> &Trusted,
                 std::span<const uint8_t> Content) {
  const CryptoFunctions *Ssl = Crypto();
  if (Ssl == nullptr || Trusted.empty() || Content.size() > INT_MAX) {
    return false;
  }
  auto Signed = SignedDataOf(Signature);
  // PKCS7_type_is_signed, without the macro's call of the linked library.
  if (Signed == nullptr || Ssl->OBJ_obj2nid(Signed->type) != NID_pkcs7_signed || Signed->d.sign == nullptr) {
    Ssl->ERR_clear_error();
    return false;
  }
  std::unique_ptr<X509_STORE, FreeStore> Store(Ssl->X509_STORE_new());
  if (Store == nullptr) {
    return false;
  }
  int Added = 0;
  for (const auto &Der : Trusted) {
    const unsigned char *At = Der.data();
    std::unique_ptr<X509, FreeX509> Certificate(Ssl->d2i_X509(nullptr, &At, static_cast<long>(Der.size())));
    if (Certificate != nullptr && Ssl->X509_STORE_add_cert(Store.get(), Certificate.get()) == 1) {
      Added++;
    }
  }
  if (Added == 0) {
    Ssl->ERR_clear_error();
    return false;
  }
  // A trusted certificate need not be a root, and neither validity times nor
  // key purposes apply.
  Ssl->X509_STORE_set_flags(Store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  Ssl->X509_STORE_set_purpose(Store.get(), X509_PURPOSE_ANY);
  static constexpr uint8_t kNothing = 0;  // the buffer of empty content must not be null
  std::unique_ptr<BIO, FreeBio> Data(
      Ssl->BIO_new_mem_buf(Content.empty() ? &kNothing : Content.data(), static_cast<int>(Content.size())));
  if (Data == nullptr) {
    return false;
  }
  const bool Verified = Ssl->PKCS7_verify(Signed.get(), nullptr, Store.get(), Data.get(), nullptr, PKCS7_BINARY) == 1;
  Ssl->ERR_clear_error();
  return Verified;
}

}  // namespace host
