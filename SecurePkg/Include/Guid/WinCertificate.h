// The certificate headers that precede signatures in PE images and in
// authenticated variable payloads.
#pragma once

#include <Uefi/UefiBaseType.h>

// Lays out byte-packed certificate headers: a common WIN_CERTIFICATE whose wCertificateType tells
// what kind of certificate follows, and a longer form that embeds it and names the payload's
// format by GUID.
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002
#define WIN_CERT_TYPE_EFI_PKCS115      0x0EF0
#define WIN_CERT_TYPE_EFI_GUID         0x0EF1

#define EFI_CERT_TYPE_RSA2048_SHA256_GUID \
  { 0xA7717414, 0xC616, 0x4977, { 0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF } }
#define EFI_CERT_TYPE_PKCS7_GUID \
  { 0x4AAFD29D, 0x68DF, 0x49EE, { 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7 } }

#pragma pack(push, 1)
typedef struct {
  UINT32 dwLength;  // the whole certificate, this header included
  UINT16 wRevision;
  UINT16 wCertificateType;
} WIN_CERTIFICATE;

typedef struct {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // Marks where the variable-length data begin; sizeof counts one byte of them, giving 25, so take
  // the header's size from this field's offset, 8 + 16 = 24.
  UINT8 CertData[1];
} WIN_CERTIFICATE_UEFI_GUID;
#pragma pack(pop)

static_assert(sizeof(WIN_CERTIFICATE) == 8, "WIN_CERTIFICATE is 8 bytes");
static_assert(__builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData) == 24, "the GUID certificate's data follow 24 bytes");

extern const EFI_GUID gEfiCertTypeRsa2048Sha256Guid;
extern const EFI_GUID gEfiCertPkcs7Guid;
