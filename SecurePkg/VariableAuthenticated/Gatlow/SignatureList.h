// Signature lists as the key databases hold them: a walker that stops at
// the first malformed list, the lists the enrolment writes, the removal of
// one entry, the dbx duplicate check, and the texts and key files the
// pages take in.
#pragma once

#include <Uefi.h>
#include <Guid/ImageAuthentication.h>

// Walks the lists of a database's data. Next gives each well-formed list in
// turn; a list whose size is below its header, runs past the data, or does
// not hold a whole number of entries of at least an owner GUID ends the
// walk with Malformed set (no list is ever read beyond the data).
class SignatureListWalker {
 public:
  SignatureListWalker(const UINT8 *Data, UINTN Size) : Data_(Data), Size_(Data != nullptr ? Size : 0) {}
  BOOLEAN Next(const EFI_SIGNATURE_LIST **List);
  BOOLEAN Malformed() const { return Malformed_; }
  // The offset of the list Next gave last.
  UINTN Offset() const { return Offset_; }

 private:
  const UINT8 *Data_;
  UINTN Size_;
  UINTN Offset_ = 0;
  UINTN NextOffset_ = 0;
  BOOLEAN Malformed_ = FALSE;
};

// The entries of a well-formed list and the first of them.
UINTN SignatureCount(const EFI_SIGNATURE_LIST *List);
const UINT8 *FirstSignature(const EFI_SIGNATURE_LIST *List);

// Whether Data holds only well-formed lists, to its last byte.
BOOLEAN IsWellFormedDatabase(const UINT8 *Data, UINTN Size);

// A new pool list of one entry: Owner, Data, then Trailer (may be NULL).
EFI_STATUS CreateSignatureList(const EFI_GUID *Type, const EFI_GUID *Owner, const UINT8 *Data, UINTN DataSize,
                               const UINT8 *Trailer, UINTN TrailerSize, UINT8 **List, UINTN *ListSize);

// The data without entry DeleteIndex, counting the entries of lists whose
// type is one of Counted (in variable order, from 0); other lists are
// kept whole, and a list left empty is dropped. *Found tells whether the
// index named an entry (when not, *NewData is a copy of the data).
// EFI_COMPROMISED_DATA for data that are not well-formed lists, which are
// then left as they are.
EFI_STATUS RemoveSignatureEntry(const UINT8 *Data, UINTN Size, const EFI_GUID *const *Counted, UINTN CountedTypes,
                                UINTN DeleteIndex, UINT8 **NewData, UINTN *NewSize, BOOLEAN *Found);

// The data with Entry (SignatureSize bytes, owner first) added at the end
// of the first list of Type whose entries have that size, or else with a
// new list of it after the existing data. EFI_COMPROMISED_DATA for data
// that are not well-formed lists.
EFI_STATUS AddSignatureEntry(const UINT8 *Data, UINTN Size, const EFI_GUID *Type, const UINT8 *Entry,
                             UINTN SignatureSize, UINT8 **NewData, UINTN *NewSize);

// Whether "dbx" data already revoke the certificate: an X.509 list with the
// same bytes, or a certificate-hash list with the digest of its
// to-be-signed part.
BOOLEAN IsCertificateInDbx(const UINT8 *Dbx, UINTN DbxSize, const UINT8 *Certificate, UINTN CertificateSize);

// Parses "11111111-2222-3333-4444-1234567890ab" (exactly 36 characters and
// the terminator); EFI_INVALID_PARAMETER otherwise, *Guid untouched.
EFI_STATUS ParseSignatureGuidText(const CHAR16 *Text, EFI_GUID *Guid);

// The public-key file of an RSA-2048 key: a key length of 2048 to 2055
// bits at offset 0 and the 256-byte modulus at offset 24, least
// significant byte first. Modulus gets it most significant byte first.
// EFI_UNSUPPORTED for another key length or a file too short to hold the
// modulus.
#define RSA2048_KEY_FILE_MODULUS_OFFSET 24
#define RSA2048_MODULUS_SIZE            256
EFI_STATUS ReadRsa2048KeyFile(const UINT8 *File, UINTN FileSize, UINT8 *Modulus);

// Whether the file name ends in ".cer", ".der" or ".crt" (case matters).
BOOLEAN IsCertificateFileSuffix(const CHAR16 *FileName);
