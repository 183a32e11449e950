// Authenticode digests of PE images and digests of certificates'
// to-be-signed parts, over the crypto library's SHA-2.
#include "ImageHash.h"

#include <Guid/ImageAuthentication.h>
#include <Library/BaseCryptLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINT8 kOidSha224[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
constexpr UINT8 kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr UINT8 kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr UINT8 kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

constexpr UINT16 kDosSignature = 0x5A4D;
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kMagicPe32 = 0x10B;
constexpr UINT16 kMagicPe32Plus = 0x20B;
constexpr UINT32 kSectionHeaderSize = 40;
// Offsets from the PE signature.
constexpr UINT32 kCheckSumOffset = 0x58;
constexpr UINT32 kSecurityEntry32 = 0x98;
constexpr UINT32 kSecurityEntry64 = 0xA8;

UINT16 Read16(const UINT8 *P) { return (UINT16)(P[0] | (P[1] << 8)); }
UINT32 Read32(const UINT8 *P) { return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24); }

// Whether [Offset, Offset + Length) lies inside Size bytes.
bool Inside(UINT64 Offset, UINT64 Length, UINT64 Size) { return Offset <= Size && Length <= Size - Offset; }

// Whether the layout checked for the loaded image is valid; cleared when
// another image is loaded without one.
constinit PE_IMAGE_LAYOUT mLayout = {};
constinit BOOLEAN mLayoutValid = FALSE;

}  // namespace

constinit const HASH_ALGORITHM_INFO mHashAlgorithmTable[HASHALG_MAX] = {
    {u"SHA224", 28, kOidSha224, sizeof kOidSha224, nullptr, nullptr, nullptr, nullptr},
    {u"SHA256", SHA256_DIGEST_SIZE, kOidSha256, sizeof kOidSha256, Sha256GetContextSize, Sha256Init, Sha256Update,
     Sha256Final},
    {u"SHA384", SHA384_DIGEST_SIZE, kOidSha384, sizeof kOidSha384, Sha384GetContextSize, Sha384Init, Sha384Update,
     Sha384Final},
    {u"SHA512", SHA512_DIGEST_SIZE, kOidSha512, sizeof kOidSha512, Sha512GetContextSize, Sha512Init, Sha512Update,
     Sha512Final},
};

constinit const UINT8 *mImageBase = nullptr;
constinit UINTN mImageSize = 0;
constinit UINT32 mPeCoffHeaderOffset = 0;
constinit UINT8 mImageDigest[64] = {};
constinit UINTN mImageDigestSize = 0;
constinit EFI_GUID mCertType = {};

EFI_STATUS ReadPeImageLayout(const UINT8 *File, UINTN FileSize, PE_IMAGE_LAYOUT *Layout) {
  if (File == nullptr || Layout == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroBytes(Layout, sizeof *Layout);
  UINT32 Pe = 0;
  if (FileSize >= 2 && Read16(File) == kDosSignature) {
    if (FileSize < 0x40) {
      return EFI_UNSUPPORTED;
    }
    Pe = Read32(File + 0x3C);
  }
  // The fixed part of the file header and the optional header's magic.
  if (!Inside(Pe, 0x1A, FileSize) || Read32(File + Pe) != kPeSignature) {
    return EFI_UNSUPPORTED;
  }
  UINT16 Machine = Read16(File + Pe + 4);
  if (Machine != 0x014C && Machine != 0x8664 && Machine != 0x0EBC && Machine != 0xAA64) {
    return EFI_UNSUPPORTED;
  }
  UINT16 Magic = Read16(File + Pe + 0x18);
  if (Magic != kMagicPe32 && Magic != kMagicPe32Plus) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Pe32Plus = Magic == kMagicPe32Plus || Machine == 0x0200;
  UINT32 SecurityEntry = Pe + (Pe32Plus ? kSecurityEntry64 : kSecurityEntry32);
  UINT32 DirectoryCountOffset = Pe + (Pe32Plus ? 0x84 : 0x74);
  UINT16 OptionalSize = Read16(File + Pe + 0x14);
  UINT64 OptionalEnd = (UINT64)Pe + 0x18 + OptionalSize;
  // The optional header must hold the whole certificate table entry, and
  // so the fields up to it (SizeOfHeaders, the directory count).
  if (OptionalEnd < (UINT64)SecurityEntry + 8 || !Inside(Pe, OptionalEnd - Pe, FileSize)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 DirectoryCount = Read32(File + DirectoryCountOffset);
  if (DirectoryCount > 16 || OptionalEnd != (UINT64)DirectoryCountOffset + 4 + 8 * (UINT64)DirectoryCount) {
    return EFI_UNSUPPORTED;
  }
  UINT32 SizeOfHeaders = Read32(File + Pe + 0x54);
  UINT32 SizeOfImage = Read32(File + Pe + 0x50);
  UINT16 Sections = Read16(File + Pe + 6);
  UINT64 SectionTableEnd = OptionalEnd + (UINT64)Sections * kSectionHeaderSize;
  if (SizeOfHeaders < SectionTableEnd || SizeOfHeaders > FileSize || SizeOfHeaders >= SizeOfImage) {
    return EFI_UNSUPPORTED;
  }
  for (UINT32 Index = 0; Index < Sections; Index++) {
    const UINT8 *Section = File + OptionalEnd + (UINT64)Index * kSectionHeaderSize;
    UINT32 RawSize = Read32(Section + 16);
    UINT32 RawOffset = Read32(Section + 20);
    if (RawSize != 0 && !Inside(RawOffset, RawSize, FileSize)) {
      return EFI_UNSUPPORTED;
    }
  }
  UINT32 CertificateOffset = 0;
  UINT32 CertificateSize = 0;
  if (DirectoryCount > 4) {
    CertificateOffset = Read32(File + SecurityEntry);
    CertificateSize = Read32(File + SecurityEntry + 4);
  }
  if (CertificateSize != 0 && (!Inside(CertificateOffset, CertificateSize, FileSize) || CertificateOffset < SizeOfHeaders)) {
    return EFI_UNSUPPORTED;
  }
  if (CertificateSize == 0) {
    CertificateOffset = 0;
  }
  Layout->PeHeaderOffset = Pe;
  Layout->Machine = Machine;
  Layout->Pe32Plus = Pe32Plus;
  Layout->SecurityEntryOffset = SecurityEntry;
  Layout->CertificateOffset = CertificateOffset;
  Layout->CertificateSize = CertificateSize;
  Layout->SizeOfHeaders = SizeOfHeaders;
  Layout->NumberOfSections = Sections;
  Layout->SectionTableOffset = (UINT32)OptionalEnd;
  return EFI_SUCCESS;
}

VOID LoadImageForHashing(const UINT8 *File, UINTN FileSize, const PE_IMAGE_LAYOUT *Layout) {
  mImageBase = File;
  mImageSize = FileSize;
  mLayoutValid = Layout != nullptr;
  if (Layout != nullptr) {
    mLayout = *Layout;
    mPeCoffHeaderOffset = Layout->PeHeaderOffset;
  }
}

BOOLEAN HashPeImageSha256(VOID) {
  ZeroBytes(mImageDigest, sizeof mImageDigest);
  mImageDigestSize = SHA256_DIGEST_SIZE;
  mCertType = gEfiCertSha256Guid;
  if (!mLayoutValid || mImageBase == nullptr) {
    return FALSE;
  }
  const HASH_ALGORITHM_INFO &Sha256 = mHashAlgorithmTable[HASHALG_SHA256];
  PoolPointer<VOID> Context(AllocateBootPool(Sha256.GetContextSize()));
  if (!Context || !Sha256.Init(Context.Get())) {
    return FALSE;
  }
  const UINT8 *B = mImageBase;
  const PE_IMAGE_LAYOUT &L = mLayout;
  UINT32 CheckSum = L.PeHeaderOffset + kCheckSumOffset;
  // The headers without the checksum and the certificate table entry.
  if (!Sha256.Update(Context.Get(), B, CheckSum) ||
      !Sha256.Update(Context.Get(), B + CheckSum + 4, L.SecurityEntryOffset - (CheckSum + 4)) ||
      !Sha256.Update(Context.Get(), B + L.SecurityEntryOffset + 8, L.SizeOfHeaders - (L.SecurityEntryOffset + 8))) {
    return FALSE;
  }
  UINT64 BytesHashed = L.SizeOfHeaders;

  // The sections in file order; equal offsets keep their header order.
  UINTN TableSize = (UINTN)L.NumberOfSections * kSectionHeaderSize;
  PoolPointer<UINT8> Sorted(L.NumberOfSections != 0 ? (UINT8 *)AllocatePoolCopy(TableSize, B + L.SectionTableOffset)
                                                    : nullptr);
  if (L.NumberOfSections != 0 && !Sorted) {
    return FALSE;
  }
  UINT8 Moving[kSectionHeaderSize];
  for (UINTN Index = 1; Index < L.NumberOfSections; Index++) {
    CopyBytes(Moving, Sorted.Get() + Index * kSectionHeaderSize, kSectionHeaderSize);
    UINT32 Key = Read32(Moving + 20);
    UINTN Place = Index;
    while (Place > 0 && Read32(Sorted.Get() + (Place - 1) * kSectionHeaderSize + 20) > Key) {
      CopyBytes(Sorted.Get() + Place * kSectionHeaderSize, Sorted.Get() + (Place - 1) * kSectionHeaderSize,
                kSectionHeaderSize);
      Place--;
    }
    CopyBytes(Sorted.Get() + Place * kSectionHeaderSize, Moving, kSectionHeaderSize);
  }
  for (UINTN Index = 0; Index < L.NumberOfSections; Index++) {
    const UINT8 *Section = Sorted.Get() + Index * kSectionHeaderSize;
    UINT32 RawSize = Read32(Section + 16);
    if (RawSize == 0) {
      continue;
    }
    if (!Sha256.Update(Context.Get(), B + Read32(Section + 20), RawSize)) {
      return FALSE;
    }
    BytesHashed += RawSize;
  }

  // What follows the sections, without the certificate table at the end.
  // The end is taken only when it lies beyond what the sections covered:
  // a table inside the sections' bytes (or overlapping sections) leaves
  // nothing more to hash rather than a length below zero.
  UINT64 End = (UINT64)mImageSize - L.CertificateSize;
  if (BytesHashed < mImageSize && End > BytesHashed) {
    if (!Sha256.Update(Context.Get(), B + BytesHashed, (UINTN)(End - BytesHashed))) {
      return FALSE;
    }
  }
  return Sha256.Final(Context.Get(), mImageDigest);
}

BOOLEAN HashCertificateTbs(const UINT8 *Certificate, UINTN CertificateSize, UINTN AlgorithmIndex, UINT8 *Digest) {
  if (Certificate == nullptr || Digest == nullptr || CertificateSize == 0 || CertificateSize > 0x7FFFFFFF ||
      AlgorithmIndex >= HASHALG_MAX || mHashAlgorithmTable[AlgorithmIndex].Init == nullptr) {
    return FALSE;
  }
  const UINT8 *Cursor = Certificate;
  UINTN Length = 0;
  UINT32 Tag = 0;
  if (!Asn1GetObjectHeader(&Cursor, CertificateSize, &Length, &Tag) || Tag != 16) {
    return FALSE;
  }
  const UINT8 *Tbs = Cursor;
  UINTN TbsContents = 0;
  if (!Asn1GetObjectHeader(&Cursor, Length, &TbsContents, &Tag) || Tag != 16) {
    return FALSE;
  }
  UINTN TbsSize = (UINTN)(Cursor - Tbs) + TbsContents;

  const HASH_ALGORITHM_INFO &Row = mHashAlgorithmTable[AlgorithmIndex];
  PoolPointer<VOID> Context(AllocateBootPool(Row.GetContextSize()));
  if (!Context || !Row.Init(Context.Get()) || !Row.Update(Context.Get(), Tbs, TbsSize)) {
    return FALSE;
  }
  ZeroBytes(Digest, Row.DigestSize);
  return Row.Final(Context.Get(), Digest);
}

UINTN GetSignedDataHashAlgorithm(const UINT8 *Pkcs7Data, UINTN Pkcs7Size) {
  if (Pkcs7Data == nullptr || Pkcs7Size < 32 + 9) {
    return HASHALG_MAX;
  }
  for (UINTN Index = 0; Index < HASHALG_MAX; Index++) {
    const HASH_ALGORITHM_INFO &Row = mHashAlgorithmTable[Index];
    if ((Pkcs7Data[1] & 0x82) == 0x82 && CompareBytes(Pkcs7Data + 32, Row.Oid, Row.OidSize) == 0) {
      return Index;
    }
  }
  return HASHALG_MAX;
}

EFIAPI RETURN_STATUS ReadImageBuffer(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == nullptr || ReadSize == nullptr || Buffer == nullptr || FileOffset + *ReadSize < FileOffset) {
    return RETURN_INVALID_PARAMETER;
  }
  const HASH_IMAGE_FILE *File = (const HASH_IMAGE_FILE *)FileHandle;
  if (FileOffset >= File->Size) {
    *ReadSize = 0;
    return RETURN_SUCCESS;
  }
  if (*ReadSize > File->Size - FileOffset) {
    *ReadSize = File->Size - FileOffset;
  }
  CopyBytes(Buffer, File->Base + FileOffset, *ReadSize);
  return RETURN_SUCCESS;
}
