// The check of an authenticated write's PKCS#7 signature, with the
// distribution's libcrypto.
#include <HostVariableAuthentication.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

namespace host {
namespace {

struct FreePkcs7 {
  void operator()(PKCS7 *Object) const { PKCS7_free(Object); }
};
struct FreeStore {
  void operator()(X509_STORE *Object) const { X509_STORE_free(Object); }
};
struct FreeX509 {
  void operator()(X509 *Object) const { X509_free(Object); }
};
struct FreeBio {
  void operator()(BIO *Object) const { BIO_free(Object); }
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
  std::unique_ptr<PKCS7, FreePkcs7> Parsed(d2i_PKCS7(nullptr, &At, static_cast<long>(Der.size())));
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
  if (Trusted.empty() || Content.size() > INT_MAX) {
    return false;
  }
  auto Signed = SignedDataOf(Signature);
  if (Signed == nullptr || !PKCS7_type_is_signed(Signed.get()) || Signed->d.sign == nullptr) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<X509_STORE, FreeStore> Store(X509_STORE_new());
  if (Store == nullptr) {
    return false;
  }
  int Added = 0;
  for (const auto &Der : Trusted) {
    const unsigned char *At = Der.data();
    std::unique_ptr<X509, FreeX509> Certificate(d2i_X509(nullptr, &At, static_cast<long>(Der.size())));
    if (Certificate != nullptr && X509_STORE_add_cert(Store.get(), Certificate.get()) == 1) {
      Added++;
    }
  }
  if (Added == 0) {
    ERR_clear_error();
    return false;
  }
  // A trusted certificate need not be a root, and neither validity times nor
  // key purposes apply.
  X509_STORE_set_flags(Store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(Store.get(), X509_PURPOSE_ANY);
  static constexpr uint8_t kNothing = 0;  // the buffer of empty content must not be null
  std::unique_ptr<BIO, FreeBio> Data(
      BIO_new_mem_buf(Content.empty() ? &kNothing : Content.data(), static_cast<int>(Content.size())));
  if (Data == nullptr) {
    return false;
  }
  const bool Verified = PKCS7_verify(Signed.get(), nullptr, Store.get(), Data.get(), nullptr, PKCS7_BINARY) == 1;
  ERR_clear_error();
  return Verified;
}

}  // namespace host
