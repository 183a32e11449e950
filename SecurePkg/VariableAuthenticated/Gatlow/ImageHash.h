// Image and certificate digests for the Secure Boot pages: the hash
// algorithm table, the Authenticode digest of a PE image held in memory,
// and the digest of a certificate's to-be-signed part.
#pragma once

#include <Uefi.h>

// One row of the algorithm table; a row without functions has only its
// name, size and object identifier.
struct HASH_ALGORITHM_INFO {
  const CHAR16 *Name;
  UINTN DigestSize;
  const UINT8 *Oid;  // DER contents of the object identifier, no tag or length
  UINTN OidSize;
  UINTN(EFIAPI *GetContextSize)(VOID);
  BOOLEAN(EFIAPI *Init)(VOID *Context);
  BOOLEAN(EFIAPI *Update)(VOID *Context, CONST VOID *Data, UINTN DataSize);
  BOOLEAN(EFIAPI *Final)(VOID *Context, UINT8 *Digest);
};

enum : UINTN { HASHALG_SHA224 = 0, HASHALG_SHA256 = 1, HASHALG_SHA384 = 2, HASHALG_SHA512 = 3, HASHALG_MAX = 4 };

extern const HASH_ALGORITHM_INFO mHashAlgorithmTable[HASHALG_MAX];

// What the hasher needs of a PE image's headers, each offset and size
// checked against the file.
struct PE_IMAGE_LAYOUT {
  UINT32 PeHeaderOffset;       // the PE signature
  UINT16 Machine;
  BOOLEAN Pe32Plus;            // the 64-bit optional header layout
  UINT32 SecurityEntryOffset;  // file offset of the certificate table's directory entry
  UINT32 CertificateOffset;    // the certificate table (0 and 0 when unsigned)
  UINT32 CertificateSize;
  UINT32 SizeOfHeaders;
  UINT16 NumberOfSections;
  UINT32 SectionTableOffset;
};

// Reads and checks the headers of a PE image file: a PE signature at the
// DOS header's e_lfanew (or at 0 without a DOS header), an optional header
// of either layout that holds its certificate table entry, headers and
// section table inside the file and inside SizeOfHeaders, every section's
// raw data and the certificate table inside the file, and a machine of
// IA32, x64, EBC or AArch64. EFI_UNSUPPORTED for anything else.
EFI_STATUS ReadPeImageLayout(const UINT8 *File, UINTN FileSize, PE_IMAGE_LAYOUT *Layout);

// The image being hashed: the whole file in memory and where its PE header
// lies. Set by LoadImageForHashing from a checked layout.
extern const UINT8 *mImageBase;
extern UINTN mImageSize;
extern UINT32 mPeCoffHeaderOffset;
// The image digest after HashPeImageSha256.
extern UINT8 mImageDigest[64];
extern UINTN mImageDigestSize;
extern EFI_GUID mCertType;

// Takes the file as the image to hash (after ReadPeImageLayout accepted it).
VOID LoadImageForHashing(const UINT8 *File, UINTN FileSize, const PE_IMAGE_LAYOUT *Layout);

// The SHA-256 Authenticode digest of the loaded image into mImageDigest;
// FALSE when the image is not checked or a digest step fails.
BOOLEAN HashPeImageSha256(VOID);

// The digest (of row AlgorithmIndex) of a DER certificate's to-be-signed
// element; FALSE when the certificate is not a SEQUENCE holding a
// SEQUENCE, or a step fails. Digest takes the row's DigestSize bytes.
BOOLEAN HashCertificateTbs(const UINT8 *Certificate, UINTN CertificateSize, UINTN AlgorithmIndex, UINT8 *Digest);

// The row of the digest algorithm of an Authenticode signature whose
// PKCS#7 data (the WIN_CERTIFICATE's bytes after its 8-byte header) are
// given; HASHALG_MAX when no row matches.
UINTN GetSignedDataHashAlgorithm(const UINT8 *Pkcs7Data, UINTN Pkcs7Size);

// The read routine of the PE/COFF loader's image check over a file in
// memory: FileHandle is a HASH_IMAGE_FILE.
struct HASH_IMAGE_FILE {
  const UINT8 *Base;
  UINTN Size;
};
EFIAPI RETURN_STATUS ReadImageBuffer(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
