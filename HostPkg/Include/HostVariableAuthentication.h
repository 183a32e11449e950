// The formats of time-based authenticated variable writes, apart from the
// rules that use them (Variables, HostVariables.h): the
// EFI_VARIABLE_AUTHENTICATION_2 header in front of the new data, the bytes
// its PKCS#7 signature covers, time stamp order, signature lists, and the
// check of a detached PKCS#7 signature against trusted certificates
// (the distribution's libcrypto).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// Vendor GUIDs and signature types of the Secure Boot variables.
inline constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
inline constexpr EFI_GUID kCertTypePkcs7Guid = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
inline constexpr EFI_GUID kCertX509Guid = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
// The platform's own switches: "SecureBootEnable" (Secure Boot wanted once a
// platform key is enrolled) and "CustomMode" (keys change without signatures).
inline constexpr EFI_GUID kSecureBootSwitchGuid = {
    0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};
inline constexpr EFI_GUID kCustomModeSwitchGuid = {
    0xC076EC0C, 0x7028, 0x4399, {0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F}};

// The header's fixed part: the time stamp (16 bytes) and the certificate's
// WIN_CERTIFICATE_UEFI_GUID header (24 bytes).
inline constexpr size_t kAuthentication2HeaderSize = 40;
// One EFI_SIGNATURE_LIST header.
inline constexpr size_t kSignatureListHeaderSize = 28;

// A time-based authenticated write taken apart; the spans point into the
// payload it was parsed from.
struct AuthenticatedWrite {
  EFI_TIME TimeStamp{};
  std::span<const uint8_t> Signature;  // the PKCS#7 DER bytes (may be empty)
  std::span<const uint8_t> Data;       // the variable's new data
};

// Takes an EFI_VARIABLE_AUTHENTICATION_2 payload apart. False when it is not
// one: too short, a certificate length outside the payload, not a PKCS#7
// certificate of revision 2.0, or a time stamp with pad, nanosecond, time
// zone or daylight fields set.
bool ParseAuthentication2(std::span<const uint8_t> Payload, AuthenticatedWrite &Out);

// The bytes the signature covers: the name without its terminator, the
// vendor GUID, the attributes, the time stamp and the new data.
std::vector<uint8_t> SignedBytes(const std::u16string &Name, const EFI_GUID &VendorGuid, UINT32 Attributes,
                                 const EFI_TIME &TimeStamp, std::span<const uint8_t> Data);

// Orders two time stamps by year, month, day, hour, minute and second:
// negative, 0 or positive.
int CompareTimeStamps(const EFI_TIME &Left, const EFI_TIME &Right);

// True when Data is a sequence of well-formed signature lists (none when
// empty): each list inside the data, its size covering its header and a
// whole number of entries of at least an owner GUID each, and the entries
// of the known hash and key types of their fixed size.
bool ValidSignatureLists(std::span<const uint8_t> Data);

// The X.509 certificates (DER) of well-formed signature lists.
std::vector<std::span<const uint8_t>> X509Certificates(std::span<const uint8_t> Lists);

// New signature lists without the entries Existing already holds (an entry
// is the same when its list type, entry size and bytes are); lists left with
// no entry are dropped. Both must be well-formed.
std::vector<uint8_t> NewSignatureEntries(std::span<const uint8_t> Existing, std::span<const uint8_t> Added);

// True when Signature, a PKCS#7 SignedData (with or without its ContentInfo
// wrapper) over the detached Content, carries a signature that verifies and
// whose signer chains to one of the Trusted certificates (DER). Certificate
// times and purposes are not checked: firmware has no trusted clock, and
// the keys of a platform are trusted for what the platform says.
bool VerifyPkcs7(std::span<const uint8_t> Signature, const std::vector<std::span<const uint8_t>> &Trusted,
                 std::span<const uint8_t> Content);

}  // namespace host
