// Signature databases: the vendor GUID of "db", "dbx" and "dbt", the
// signature list format and the signature types a list may hold.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Guid/WinCertificate.h>

#define EFI_IMAGE_SECURITY_DATABASE_GUID \
  { 0xD719B2CB, 0x3D3A, 0x4596, { 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F } }

#define EFI_CERT_SHA256_GUID \
  { 0xC1C41626, 0x504C, 0x4092, { 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28 } }
#define EFI_CERT_RSA2048_GUID \
  { 0x3C5766E8, 0x269C, 0x4E34, { 0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6 } }
#define EFI_CERT_SHA1_GUID \
  { 0x826CA512, 0xCF10, 0x4AC9, { 0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD } }
#define EFI_CERT_X509_GUID \
  { 0xA5C059A1, 0x94E4, 0x4AA7, { 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72 } }
#define EFI_CERT_X509_SHA256_GUID \
  { 0x3BD2A492, 0x96C0, 0x4079, { 0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED } }
#define EFI_CERT_X509_SHA384_GUID \
  { 0x7076876E, 0x80C2, 0x4EE6, { 0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B } }
#define EFI_CERT_X509_SHA512_GUID \
  { 0x446DBF63, 0x2502, 0x4CDA, { 0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D } }

#pragma pack(push, 1)
// One entry of a list: its owner, then SignatureSize - 16 bytes of data.
typedef struct {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[1];
} EFI_SIGNATURE_DATA;

// A list of entries of one type and one size; the whole list takes
// SignatureListSize bytes: this header, SignatureHeaderSize bytes, then
// the entries of SignatureSize bytes each.
typedef struct {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
} EFI_SIGNATURE_LIST;

// An X.509 certificate hash entry's data: the digest, then the time of
// revocation.
typedef struct {
  UINT8 ToBeSignedHash[32];
  EFI_TIME TimeOfRevocation;
} EFI_CERT_X509_SHA256;
#pragma pack(pop)

static_assert(sizeof(EFI_SIGNATURE_LIST) == 28, "a signature list header is 28 bytes");
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

extern const EFI_GUID gEfiImageSecurityDatabaseGuid;
extern const EFI_GUID gEfiCertSha256Guid;
extern const EFI_GUID gEfiCertRsa2048Guid;
extern const EFI_GUID gEfiCertSha1Guid;
extern const EFI_GUID gEfiCertX509Guid;
extern const EFI_GUID gEfiCertX509Sha256Guid;
extern const EFI_GUID gEfiCertX509Sha384Guid;
extern const EFI_GUID gEfiCertX509Sha512Guid;
