// Signature list reading and writing for the key databases.
#include "SignatureList.h"

#include "ImageHash.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_SIGNATURE_LIST);

UINT32 ListField(const UINT8 *List, UINTN Offset) {
  UINT32 Value;
  CopyBytes(&Value, List + Offset, sizeof Value);
  return Value;
}

bool TypeIn(const EFI_GUID *Type, const EFI_GUID *const *Types, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (CompareGuid(Type, Types[Index])) {
      return true;
    }
  }
  return false;
}

}  // namespace

BOOLEAN SignatureListWalker::Next(const EFI_SIGNATURE_LIST **List) {
  if (Malformed_ || NextOffset_ >= Size_) {
    return FALSE;
  }
  UINTN Left = Size_ - NextOffset_;
  const UINT8 *At = Data_ + NextOffset_;
  if (Left < kListHeaderSize) {
    Malformed_ = TRUE;
    return FALSE;
  }
  UINT32 ListSize = ListField(At, 16);
  UINT32 HeaderSize = ListField(At, 20);
  UINT32 SignatureSize = ListField(At, 24);
  UINT64 Fixed = (UINT64)kListHeaderSize + HeaderSize;
  if (ListSize > Left || ListSize < Fixed || SignatureSize < sizeof(EFI_GUID) ||
      (ListSize - Fixed) % SignatureSize != 0) {
    Malformed_ = TRUE;
    return FALSE;
  }
  Offset_ = NextOffset_;
  NextOffset_ += ListSize;
  *List = (const EFI_SIGNATURE_LIST *)At;
  return TRUE;
}

UINTN SignatureCount(const EFI_SIGNATURE_LIST *List) {
  return (List->SignatureListSize - kListHeaderSize - List->SignatureHeaderSize) / List->SignatureSize;
}

const UINT8 *FirstSignature(const EFI_SIGNATURE_LIST *List) {
  return (const UINT8 *)List + kListHeaderSize + List->SignatureHeaderSize;
}

BOOLEAN IsWellFormedDatabase(const UINT8 *Data, UINTN Size) {
  SignatureListWalker Walker(Data, Size);
  const EFI_SIGNATURE_LIST *List;
  while (Walker.Next(&List)) {
  }
  return !Walker.Malformed();
}

EFI_STATUS CreateSignatureList(const EFI_GUID *Type, const EFI_GUID *Owner, const UINT8 *Data, UINTN DataSize,
                               const UINT8 *Trailer, UINTN TrailerSize, UINT8 **List, UINTN *ListSize) {
  if (Type == nullptr || Owner == nullptr || (Data == nullptr && DataSize != 0) ||
      (Trailer == nullptr && TrailerSize != 0) || List == nullptr || ListSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 SignatureSize = (UINT64)sizeof(EFI_GUID) + DataSize + TrailerSize;
  UINT64 Total = kListHeaderSize + SignatureSize;
  if (DataSize > MAX_UINT32 || TrailerSize > MAX_UINT32 || Total > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Out = (UINT8 *)AllocateClearedPool((UINTN)Total);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIGNATURE_LIST Header = {*Type, (UINT32)Total, 0, (UINT32)SignatureSize};
  CopyBytes(Out, &Header, sizeof Header);
  CopyBytes(Out + kListHeaderSize, Owner, sizeof(EFI_GUID));
  if (DataSize != 0) {
    CopyBytes(Out + kListHeaderSize + sizeof(EFI_GUID), Data, DataSize);
  }
  if (TrailerSize != 0) {
    CopyBytes(Out + kListHeaderSize + sizeof(EFI_GUID) + DataSize, Trailer, TrailerSize);
  }
  *List = Out;
  *ListSize = (UINTN)Total;
  return EFI_SUCCESS;
}

EFI_STATUS RemoveSignatureEntry(const UINT8 *Data, UINTN Size, const EFI_GUID *const *Counted, UINTN CountedTypes,
                                UINTN DeleteIndex, UINT8 **NewData, UINTN *NewSize, BOOLEAN *Found) {
  if ((Data == nullptr && Size != 0) || NewData == nullptr || NewSize == nullptr || Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Found = FALSE;
  if (!IsWellFormedDatabase(Data, Size)) {
    return EFI_COMPROMISED_DATA;
  }
  UINT8 *Out = (UINT8 *)AllocateClearedPool(Size != 0 ? Size : 1);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Written = 0;
  UINTN Index = 0;
  SignatureListWalker Walker(Data, Size);
  const EFI_SIGNATURE_LIST *List;
  while (Walker.Next(&List)) {
    const UINT8 *Bytes = (const UINT8 *)List;
    UINTN Count = SignatureCount(List);
    if (!TypeIn(&List->SignatureType, Counted, CountedTypes) || *Found || DeleteIndex >= Index + Count) {
      if (TypeIn(&List->SignatureType, Counted, CountedTypes)) {
        Index += Count;
      }
      CopyBytes(Out + Written, Bytes, List->SignatureListSize);
      Written += List->SignatureListSize;
      continue;
    }
    // This list holds the entry: keep the others, drop the list when none
    // is left.
    *Found = TRUE;
    UINTN Victim = DeleteIndex - Index;
    Index += Count;
    if (Count == 1) {
      continue;
    }
    UINTN Fixed = kListHeaderSize + List->SignatureHeaderSize;
    UINT8 *Head = Out + Written;
    CopyBytes(Head, Bytes, Fixed);
    Written += Fixed;
    for (UINTN Entry = 0; Entry < Count; Entry++) {
      if (Entry != Victim) {
        CopyBytes(Out + Written, FirstSignature(List) + Entry * List->SignatureSize, List->SignatureSize);
        Written += List->SignatureSize;
      }
    }
    UINT32 Shrunk = List->SignatureListSize - List->SignatureSize;
    CopyBytes(Head + 16, &Shrunk, sizeof Shrunk);
  }
  *NewData = Out;
  *NewSize = Written;
  return EFI_SUCCESS;
}

EFI_STATUS AddSignatureEntry(const UINT8 *Data, UINTN Size, const EFI_GUID *Type, const UINT8 *Entry,
                             UINTN SignatureSize, UINT8 **NewData, UINTN *NewSize) {
  if ((Data == nullptr && Size != 0) || Type == nullptr || Entry == nullptr || SignatureSize < sizeof(EFI_GUID) ||
      SignatureSize > MAX_UINT32 - kListHeaderSize || NewData == nullptr || NewSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsWellFormedDatabase(Data, Size)) {
    return EFI_COMPROMISED_DATA;
  }
  // Where the entry goes: the end of the first list that takes it.
  UINTN InsertAt = Size;
  UINTN GrownList = MAX_UINTN;
  SignatureListWalker Walker(Data, Size);
  const EFI_SIGNATURE_LIST *List;
  while (Walker.Next(&List)) {
    if (CompareGuid(&List->SignatureType, Type) && List->SignatureSize == SignatureSize &&
        List->SignatureListSize <= MAX_UINT32 - SignatureSize) {
      GrownList = Walker.Offset();
      InsertAt = GrownList + List->SignatureListSize;
      break;
    }
  }
  UINTN Added = GrownList != MAX_UINTN ? SignatureSize : kListHeaderSize + SignatureSize;
  if (Size > MAX_UINTN - Added) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Out = (UINT8 *)AllocateClearedPool(Size + Added);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (InsertAt != 0) {
    CopyBytes(Out, Data, InsertAt);
  }
  UINT8 *At = Out + InsertAt;
  if (GrownList != MAX_UINTN) {
    UINT32 Grown = ListField(Out + GrownList, 16) + (UINT32)SignatureSize;
    CopyBytes(Out + GrownList + 16, &Grown, sizeof Grown);
  } else {
    EFI_SIGNATURE_LIST Header = {*Type, (UINT32)(kListHeaderSize + SignatureSize), 0, (UINT32)SignatureSize};
    CopyBytes(At, &Header, sizeof Header);
    At += kListHeaderSize;
  }
  CopyBytes(At, Entry, SignatureSize);
  if (Size > InsertAt) {
    CopyBytes(Out + InsertAt + Added, Data + InsertAt, Size - InsertAt);
  }
  *NewData = Out;
  *NewSize = Size + Added;
  return EFI_SUCCESS;
}

BOOLEAN IsCertificateInDbx(const UINT8 *Dbx, UINTN DbxSize, const UINT8 *Certificate, UINTN CertificateSize) {
  if (Dbx == nullptr || Certificate == nullptr || CertificateSize == 0) {
    return FALSE;
  }
  // The whole certificate first.
  SignatureListWalker Whole(Dbx, DbxSize);
  const EFI_SIGNATURE_LIST *List;
  while (Whole.Next(&List)) {
    if (!CompareGuid(&List->SignatureType, &gEfiCertX509Guid) ||
        List->SignatureSize != (UINT64)CertificateSize + sizeof(EFI_GUID)) {
      continue;
    }
    for (UINTN Entry = 0; Entry < SignatureCount(List); Entry++) {
      const UINT8 *Signature = FirstSignature(List) + Entry * List->SignatureSize;
      if (CompareBytes(Signature + sizeof(EFI_GUID), Certificate, CertificateSize) == 0) {
        return TRUE;
      }
    }
  }
  // Then the digests of its to-be-signed part.
  struct {
    const EFI_GUID *Type;
    UINTN Algorithm;
  } const Hashes[] = {{&gEfiCertX509Sha256Guid, HASHALG_SHA256},
                      {&gEfiCertX509Sha384Guid, HASHALG_SHA384},
                      {&gEfiCertX509Sha512Guid, HASHALG_SHA512}};
  SignatureListWalker Digests(Dbx, DbxSize);
  while (Digests.Next(&List)) {
    for (const auto &Hash : Hashes) {
      if (!CompareGuid(&List->SignatureType, Hash.Type)) {
        continue;
      }
      UINTN DigestSize = mHashAlgorithmTable[Hash.Algorithm].DigestSize;
      if (List->SignatureSize < sizeof(EFI_GUID) + DigestSize) {
        continue;
      }
      UINT8 Digest[64];
      if (!HashCertificateTbs(Certificate, CertificateSize, Hash.Algorithm, Digest)) {
        return FALSE;
      }
      for (UINTN Entry = 0; Entry < SignatureCount(List); Entry++) {
        const UINT8 *Signature = FirstSignature(List) + Entry * List->SignatureSize;
        if (CompareBytes(Signature + sizeof(EFI_GUID), Digest, DigestSize) == 0) {
          return TRUE;
        }
      }
    }
  }
  return FALSE;
}

EFI_STATUS ParseSignatureGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  if (Text == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Digits[32];
  UINTN Count = 0;
  for (UINTN Index = 0; Index < 36; Index++) {
    CHAR16 C = Text[Index];
    bool DashPlace = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    if (DashPlace) {
      if (C != u'-') {
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    if (C >= u'0' && C <= u'9') {
      Digits[Count++] = (UINT8)(C - u'0');
    } else if (C >= u'a' && C <= u'f') {
      Digits[Count++] = (UINT8)(C - u'a' + 10);
    } else if (C >= u'A' && C <= u'F') {
      Digits[Count++] = (UINT8)(C - u'A' + 10);
    } else {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Text[36] != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Field = [&](UINTN First, UINTN Length) {
    UINT64 Value = 0;
    for (UINTN Index = First; Index < First + Length; Index++) {
      Value = (Value << 4) | Digits[Index];
    }
    return Value;
  };
  EFI_GUID Parsed;
  Parsed.Data1 = (UINT32)Field(0, 8);
  Parsed.Data2 = (UINT16)Field(8, 4);
  Parsed.Data3 = (UINT16)Field(12, 4);
  for (UINTN Index = 0; Index < 8; Index++) {
    Parsed.Data4[Index] = (UINT8)Field(16 + 2 * Index, 2);
  }
  *Guid = Parsed;
  return EFI_SUCCESS;
}

EFI_STATUS ReadRsa2048KeyFile(const UINT8 *File, UINTN FileSize, UINT8 *Modulus) {
  if (File == nullptr || Modulus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A file that ends before its modulus does is refused like a key of the
  // wrong length: the key cannot be taken from it.
  if (FileSize < RSA2048_KEY_FILE_MODULUS_OFFSET + RSA2048_MODULUS_SIZE) {
    return EFI_UNSUPPORTED;
  }
  UINT32 KeyBits;
  CopyBytes(&KeyBits, File, sizeof KeyBits);
  if (KeyBits < 2048 || KeyBits > 2055) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < RSA2048_MODULUS_SIZE; Index++) {
    Modulus[Index] = File[RSA2048_KEY_FILE_MODULUS_OFFSET + RSA2048_MODULUS_SIZE - 1 - Index];
  }
  return EFI_SUCCESS;
}

BOOLEAN IsCertificateFileSuffix(const CHAR16 *FileName) {
  if (FileName == nullptr) {
    return FALSE;
  }
  UINTN Length = StrLen(FileName);
  if (Length < 4) {
    return FALSE;
  }
  const CHAR16 *Suffix = FileName + Length - 4;
  return StrCompare(Suffix, u".cer") == 0 || StrCompare(Suffix, u".der") == 0 || StrCompare(Suffix, u".crt") == 0;
}
