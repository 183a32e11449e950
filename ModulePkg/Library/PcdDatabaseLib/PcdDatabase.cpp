// One part of the configuration database, read within its bytes.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdDatabaseLib.h>

namespace {

// Length bytes at Offset lie inside the part.
bool Has(PCD_PART Part, UINT64 Offset, UINT64 Length) {
  // Subtracting from the size, not adding Offset and Length, keeps a huge Length from wrapping. In
  // a 100-byte part, offset 96 with length 4 fits and length 5 does not; offset 100 with length 0
  // still counts as inside.
  return Offset <= Part.Size && Length <= Part.Size - Offset;
}

// This and the two wider reads copy bytes, so a field may lie at an odd address. Outside the part
// they give 0, which a caller can't tell from a stored 0, so it must check the range first where
// that matters.
UINT16 Read16(PCD_PART Part, UINT64 Offset) {
  UINT16 Value = 0;
  if (Has(Part, Offset, 2)) {
    CopyBytes(&Value, Part.Base + Offset, 2);
  }
  return Value;
}

UINT32 Read32(PCD_PART Part, UINT64 Offset) {
  UINT32 Value = 0;
  if (Has(Part, Offset, 4)) {
    CopyBytes(&Value, Part.Base + Offset, 4);
  }
  return Value;
}

UINT64 Read64(PCD_PART Part, UINT64 Offset) {
  UINT64 Value = 0;
  if (Has(Part, Offset, 8)) {
    CopyBytes(&Value, Part.Base + Offset, 8);
  }
  return Value;
}

#define HEADER_FIELD(Field) OFFSET_OF(PCD_DATABASE_IMAGE, Field)

// A list of a UINT64 count followed by that many UINT64 SKU ids, inside the part.
bool SkuListFits(PCD_PART Part, UINT64 Offset) {
  if (!Has(Part, Offset, 8)) {
    return false;
  }
  UINT64 Count = Read64(Part, Offset);
  // Dividing the remaining room avoids the overflow that Count * 8 could have. With a 64-byte part
  // and Offset 40, the room is (64 - 40 - 8) / 8 = 2 ids.
  return Count <= (Part.Size - Offset - 8) / 8;
}

// The size-list entries of the pointer token at Index: 2, or 1 + its SKU
// count for a SKU-enabled token that is not VPD.
UINT64 SizeEntries(PCD_PART Part, UINT32 Entry) {
  // A size list entry group starts with the maximum size, followed by the current sizes: one for a
  // plain token, one per SKU otherwise.
  if ((Entry & PCD_TOKEN_SKU_ENABLED) == 0 || (Entry & PCD_TOKEN_VPD) != 0) {
    return 2;
  }
  UINT32 Selector = Entry & PCD_TOKEN_OFFSET_MASK;
  UINT32 List = Read32(Part, Selector + OFFSET_OF(PCD_SKU_SELECTOR, TokenSkuListOffset));
  // A SKU list that does not fit leaves the maximum size alone, so loops over the per-SKU sizes do
  // not run.
  return SkuListFits(Part, List) ? 1 + Read64(Part, List) : 1;
}

// The position of the pointer token at Index in the size list.
UINT64 SizeListPosition(PCD_PART Part, UINTN Index) {
  UINT64 Position = 0;
  for (UINTN I = 0; I < Index; I++) {
    UINT32 Entry = PcdLocalTokenEntry(Part, I);
    if ((Entry & PCD_DATUM_TYPE_MASK) == 0) {
      Position += SizeEntries(Part, Entry);
    }
  }
  return Position;
}

// Which per-SKU slot holds the value for SkuId: the first that names it,
// else the first for SKU 0; -1 when neither is there.
INTN SkuIndex(PCD_PART Part, UINT32 SkuList, UINT64 SkuId) {
  // The count is used as it stands, so the caller must have passed the list through SkuListFits.
  UINT64 Count = Read64(Part, SkuList);
  INTN Default = -1;
  for (UINT64 I = 0; I < Count; I++) {
    UINT64 Id = Read64(Part, SkuList + 8 + I * 8);
    if (Id == SkuId) {
      return static_cast<INTN>(I);
    }
    // The search goes on after SKU 0, because an exact match further on wins. With ids 0, 5, 7,
    // SKU 7 gives slot 2 and SKU 9 gives slot 0.
    if (Id == 0 && Default < 0) {
      Default = static_cast<INTN>(I);
    }
  }
  return Default;
}

// The string at Offset of the string pool ends inside the part.
const CHAR8 *PoolString(PCD_PART Part, UINT32 Offset) {
  // Widened to 64 bits so that pool start plus offset can't wrap back into the part.
  UINT64 At = UINT64(Read32(Part, HEADER_FIELD(StringPoolOffset))) + Offset;
  if (!Has(Part, At, 1)) {
    return nullptr;
  }
  for (UINT64 I = At; I < Part.Size; I++) {
    if (Part.Base[I] == 0) {
      return reinterpret_cast<const CHAR8 *>(Part.Base + At);
    }
  }
  return nullptr;
}

}  // namespace

BOOLEAN PcdIsDatabaseImage(const VOID *Image, UINTN Size) {
  if (Image == nullptr || Size < sizeof(PCD_DATABASE_IMAGE)) {
    return FALSE;
  }
  PCD_DATABASE_IMAGE Header;
  CopyBytes(&Header, Image, sizeof Header);
  return CompareGuid(&Header.SignatureGuid, &gPcdDatabaseSignatureGuid) &&
         Header.FormatVersion == PCD_DATABASE_FORMAT_VERSION;
}

// The checks run in dependency order: header lengths, then table bounds, then the contents of
// those tables. Later accessors still check their own ranges, since stored values can change the
// part.
BOOLEAN PcdCheckPart(PCD_PART Part) {
  if (Part.Base == nullptr || !PcdIsDatabaseImage(Part.Base, Part.Size)) {
    return FALSE;
  }
  PCD_DATABASE_IMAGE H;
  CopyBytes(&H, Part.Base, sizeof H);
  // The zero-filled area follows the image and counts as part of it: lengths 0x1000 and 0x200 need
  // a part of at least 0x1200 bytes. Ex tokens are among the local tokens, and PcdServices
  // subtracts one count from the other, so a larger ex count would wrap.
  if (H.ImageLength < sizeof H || UINT64(H.ImageLength) + H.ZeroFillSize > Part.Size ||
      H.ExTokenCount > H.LocalTokenCount) {
    return FALSE;
  }
  if (!Has(Part, H.TokenTableOffset, UINT64(H.LocalTokenCount) * 4) ||
      !Has(Part, H.ExTokenMapOffset, UINT64(H.ExTokenCount) * sizeof(PCD_EX_TOKEN_MAP_ENTRY)) ||
      !Has(Part, H.GuidListOffset, UINT64(H.GuidCount) * sizeof(GUID)) || !Has(Part, H.StringPoolOffset, 0) ||
      !SkuListFits(Part, H.SkuListOffset)) {
    return FALSE;
  }
  // Offset 0 means the part keeps no names; otherwise there is one name entry per local token.
  if (H.NameListOffset != 0 &&
      !Has(Part, H.NameListOffset, UINT64(H.LocalTokenCount) * sizeof(PCD_TOKEN_NAME_ENTRY))) {
    return FALSE;
  }
  for (UINTN I = 0; I < H.ExTokenCount; I++) {
    if (PcdExMapEntry(Part, I).GuidIndex >= H.GuidCount) {
      return FALSE;
    }
  }
  // The token table must have been checked by now: an entry outside the part reads as 0, which
  // would be counted as a plain pointer token. Each size takes two bytes.
  UINT64 SizeEntriesTotal = SizeListPosition(Part, H.LocalTokenCount);
  return Has(Part, H.SizeListOffset, SizeEntriesTotal * 2) ? TRUE : FALSE;
}

UINT16 PcdLocalTokenCount(PCD_PART Part) { return Read16(Part, HEADER_FIELD(LocalTokenCount)); }
UINT16 PcdExTokenCount(PCD_PART Part) { return Read16(Part, HEADER_FIELD(ExTokenCount)); }
UINT64 PcdCurrentSkuId(PCD_PART Part) { return Read64(Part, HEADER_FIELD(CurrentSkuId)); }

// The choice is stored in the part's own header, so later reads of the current SKU see it. The id
// is not compared with the SKU list here; SetSku does that first.
VOID PcdSetCurrentSkuId(PCD_PART Part, UINT64 SkuId) {
  if (Has(Part, HEADER_FIELD(CurrentSkuId), 8)) {
    CopyBytes(Part.Base + HEADER_FIELD(CurrentSkuId), &SkuId, 8);
  }
}

// Index is held only to the end of the part, not to the token count, so callers bound it
// themselves, as Locate does.
UINT32 PcdLocalTokenEntry(PCD_PART Part, UINTN Index) {
  return Read32(Part, UINT64(Read32(Part, HEADER_FIELD(TokenTableOffset))) + UINT64(Index) * 4);
}

// For scalar tokens the type field is the size in bytes; 0 marks a pointer, whose size is in the
// size list.
UINTN PcdDatumSize(UINT32 Entry) { return (Entry & PCD_DATUM_TYPE_MASK) >> PCD_DATUM_TYPE_SHIFT; }

EFI_PCD_TYPE PcdDatumTypeToPcdType(UINT32 Entry) {
  switch (PcdDatumSize(Entry)) {
    case PCD_DATUM_TYPE_UINT8:
      return (Entry & PCD_TOKEN_BOOLEAN) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case PCD_DATUM_TYPE_UINT16:
      return EFI_PCD_TYPE_16;
    case PCD_DATUM_TYPE_UINT32:
      return EFI_PCD_TYPE_32;
    case PCD_DATUM_TYPE_UINT64:
      return EFI_PCD_TYPE_64;
    case PCD_DATUM_TYPE_POINTER:
      return EFI_PCD_TYPE_PTR;
    default:
      ASSERT_NEVER();
      return EFI_PCD_TYPE_8;
  }
}

// Reduces a token to one value slot. A token without SKUs returns its entry unchanged, but a
// SKU-enabled one returns only offset and storage kind, so callers must take the datum type from
// the original entry.
BOOLEAN PcdResolveLocalToken(PCD_PART Part, UINTN TokenIndex, UINT64 SkuId, UINT32 *Resolved) {
  UINT32 Entry = PcdLocalTokenEntry(Part, TokenIndex);
  if ((Entry & PCD_TOKEN_SKU_ENABLED) == 0) {
    *Resolved = Entry;
    return TRUE;
  }
  // Slots of in-place pointer values are spaced by the maximum size, whatever each SKU currently
  // uses.
  UINTN ValueSize = PcdDatumSize(Entry);
  if ((Entry & PCD_DATUM_TYPE_MASK) == 0) {
    PcdReadPointerSize(Part, TokenIndex, SkuId, &ValueSize);
  }
  UINT32 Selector = Entry & PCD_TOKEN_OFFSET_MASK;
  UINT32 FirstSlot = Read32(Part, Selector + OFFSET_OF(PCD_SKU_SELECTOR, FirstSlotOffset));
  UINT32 SkuList = Read32(Part, Selector + OFFSET_OF(PCD_SKU_SELECTOR, TokenSkuListOffset));
  if (!Has(Part, Selector, sizeof(PCD_SKU_SELECTOR)) || !SkuListFits(Part, SkuList)) {
    ASSERT_NEVER();
    return FALSE;
  }
  INTN Found = SkuIndex(Part, SkuList, SkuId);
  const UINT64 SkuIdTable[1] = {Read64(Part, SkuList)};
  // With no match, Index becomes the count itself, so the assertion fires; where assertions are
  // off, the test after it still refuses the token.
  UINT64 Index = Found < 0 ? SkuIdTable[0] : UINT64(Found);
  ASSERT(Index < SkuIdTable[0]);
  if (Found < 0) {
    return FALSE;
  }
  UINT64 Slot;
  // The stride depends on what a slot holds: the value itself, a 4-byte offset, or an HII record.
  // With a first slot at 0x200, in-place values of 16 bytes and index 2, the slot is at 0x220.
  switch (Entry & PCD_STORAGE_KIND_MASK) {
    case PCD_KIND_IN_PLACE:
      Slot = FirstSlot + Index * ValueSize;
      break;
    case PCD_KIND_STRING:
    case PCD_KIND_VPD:
      Slot = FirstSlot + Index * 4;
      break;
    case PCD_KIND_HII:
    case PCD_KIND_HII_STRING:
      Slot = FirstSlot + Index * sizeof(PCD_HII_VALUE_RECORD);
      break;
    default:
      ASSERT_NEVER();
      return FALSE;
  }
  // A larger slot would spill into the storage kind bits when the two are combined.
  if (Slot > PCD_TOKEN_OFFSET_MASK || (Slot & ~UINT64(PCD_TOKEN_OFFSET_MASK)) != 0) {
    ASSERT_NEVER();
    return FALSE;
  }
  *Resolved = static_cast<UINT32>(Slot) | (Entry & PCD_STORAGE_KIND_MASK);
  return TRUE;
}

// Returns the current size and sets the maximum. For SKU ids 0 and 5 with sizes 32, 10, 20, SKU 5
// gives 20 with a maximum of 32.
UINTN PcdReadPointerSize(PCD_PART Part, UINTN Index, UINT64 SkuId, UINTN *MaximumSize) {
  UINT32 LocalTokenNumber = PcdLocalTokenEntry(Part, Index);
  ASSERT((LocalTokenNumber & ((0x0U << 24) | (0x1U << 24) | (0x2U << 24) | (0x4U << 24) | (0x8U << 24))) ==
         (0x0U << 24));
  *MaximumSize = 0;
  if ((LocalTokenNumber & PCD_DATUM_TYPE_MASK) != 0) {
    return 0;
  }
  UINT64 List = Read32(Part, HEADER_FIELD(SizeListOffset)) + SizeListPosition(Part, Index) * 2;
  UINT64 Entries = SizeEntries(Part, LocalTokenNumber);
  if (!Has(Part, List, Entries * 2)) {
    ASSERT_NEVER();
    return 0;
  }
  *MaximumSize = Read16(Part, List);
  // A VPD value's maximum is also its current size, as PcdWritePointerSize refuses to change it.
  if ((LocalTokenNumber & PCD_TOKEN_VPD) != 0) {
    return *MaximumSize;
  }
  if ((LocalTokenNumber & PCD_TOKEN_SKU_ENABLED) != 0) {
    UINT32 Selector = LocalTokenNumber & PCD_TOKEN_OFFSET_MASK;
    UINT32 SkuList = Read32(Part, Selector + OFFSET_OF(PCD_SKU_SELECTOR, TokenSkuListOffset));
    // The first entry is the maximum, so id K pairs with size entry K + 1.
    for (UINT64 K = 0; K + 1 < Entries; K++) {
      if (Read64(Part, SkuList + 8 + K * 8) == SkuId) {
        return Read16(Part, List + 2 + K * 2);
      }
    }
  }
  return Read16(Part, List + 2);
}

// Records only the new length; WriteLocked stores the data afterwards, and only if this succeeds.
BOOLEAN PcdWritePointerSize(PCD_PART Part, UINTN Index, UINT64 SkuId, UINTN *CurrentSize) {
  UINT32 LocalTokenNumber = PcdLocalTokenEntry(Part, Index);
  ASSERT((LocalTokenNumber & ((0x0U << 24) | (0x1U << 24) | (0x2U << 24) | (0x4U << 24) | (0x8U << 24))) ==
         (0x0U << 24));
  if ((LocalTokenNumber & PCD_DATUM_TYPE_MASK) != 0) {
    return FALSE;
  }
  if ((LocalTokenNumber & PCD_TOKEN_VPD) != 0) {
    ASSERT_NEVER();
    return FALSE;
  }
  UINT64 List = Read32(Part, HEADER_FIELD(SizeListOffset)) + SizeListPosition(Part, Index) * 2;
  UINT64 Entries = SizeEntries(Part, LocalTokenNumber);
  if (!Has(Part, List, Entries * 2)) {
    ASSERT_NEVER();
    return FALSE;
  }
  UINTN MaximumSize = Read16(Part, List);
  // The caller gets the maximum back in its size variable, and the recorded size stays as it was.
  if (*CurrentSize > MaximumSize) {
    *CurrentSize = MaximumSize;
    return FALSE;
  }
  UINT64 At = List + 2;
  if ((LocalTokenNumber & PCD_TOKEN_SKU_ENABLED) != 0) {
    UINT32 Selector = LocalTokenNumber & PCD_TOKEN_OFFSET_MASK;
    UINT32 SkuList = Read32(Part, Selector + OFFSET_OF(PCD_SKU_SELECTOR, TokenSkuListOffset));
    for (UINT64 K = 0; K + 1 < Entries; K++) {
      if (Read64(Part, SkuList + 8 + K * 8) == SkuId) {
        At = List + 2 + K * 2;
        break;
      }
    }
  }
  // Narrowing loses nothing: the size is at most a maximum that was itself read from 16 bits.
  UINT16 Size = static_cast<UINT16>(*CurrentSize);
  CopyBytes(Part.Base + At, &Size, 2);
  return TRUE;
}

UINTN PcdTokenSize(PCD_PART Part, UINTN Index, UINT64 SkuId) {
  UINT32 Entry = PcdLocalTokenEntry(Part, Index);
  if ((Entry & PCD_DATUM_TYPE_MASK) != 0) {
    return PcdDatumSize(Entry);
  }
  UINTN Maximum;
  return PcdReadPointerSize(Part, Index, SkuId, &Maximum);
}

// Record is filled only for the HII kinds, which refuse a null one. Size is the room the value
// needs; the services pass the maximum for pointers, so a later write up to that length stays in
// bounds.
UINT8 *PcdValueLocation(PCD_PART Part, UINT32 Resolved, UINTN Size, PCD_HII_VALUE_RECORD *Record) {
  UINT64 Slot = Resolved & PCD_TOKEN_OFFSET_MASK;
  UINT64 Pool = Read32(Part, HEADER_FIELD(StringPoolOffset));
  UINT64 At;
  switch (Resolved & PCD_STORAGE_KIND_MASK) {
    case PCD_KIND_IN_PLACE:
      At = Slot;
      break;
    case PCD_KIND_STRING:
      if (!Has(Part, Slot, 4)) {
        return nullptr;
      }
      // The slot holds an offset into the string pool: with the pool at 0x400 and 0x30 in the
      // slot, the value is at 0x430.
      At = Pool + Read32(Part, Slot);
      break;
    case PCD_KIND_VPD:
      // The VPD base is 0: the offset is the value's address.
      return Has(Part, Slot, 4) ? reinterpret_cast<UINT8 *>(static_cast<UINTN>(Read32(Part, Slot))) : nullptr;
    case PCD_KIND_HII:
    case PCD_KIND_HII_STRING: {
      if (!Has(Part, Slot, sizeof(PCD_HII_VALUE_RECORD)) || Record == nullptr) {
        return nullptr;
      }
      CopyBytes(Record, Part.Base + Slot, sizeof *Record);
      At = Record->DefaultOffset;
      // For this kind the default is itself a pool offset, so one more step leads to the bytes.
      if ((Resolved & PCD_STORAGE_KIND_MASK) == PCD_KIND_HII_STRING) {
        if (!Has(Part, At, 4)) {
          return nullptr;
        }
        At = Pool + Read32(Part, At);
      }
      break;
    }
    default:
      ASSERT_NEVER();
      return nullptr;
  }
  return Has(Part, At, Size) ? Part.Base + At : nullptr;
}

BOOLEAN PcdHiiVariable(PCD_PART Part, const PCD_HII_VALUE_RECORD *Record, const CHAR16 **Name,
                       const EFI_GUID **VendorGuid) {
  PCD_DATABASE_IMAGE H;
  CopyBytes(&H, Part.Base, sizeof H);
  // PcdCheckPart does not look into HII records, so their GUID index is checked here.
  if (Record->GuidIndex >= H.GuidCount) {
    return FALSE;
  }
  UINT64 At = UINT64(H.StringPoolOffset) + Record->NameOffset;
  // The name is a UCS-2 string: aligned, and ending inside the part.
  if ((reinterpret_cast<UINTN>(Part.Base + At) & 1) != 0 || !Has(Part, At, 2)) {
    return FALSE;
  }
  // Stepping by whole characters keeps two zero bytes from neighbouring characters, as in 41 00 00
  // 01, from passing for the terminator.
  for (UINT64 I = At; I + 1 < Part.Size; I += 2) {
    if (Part.Base[I] == 0 && Part.Base[I + 1] == 0) {
      *Name = reinterpret_cast<const CHAR16 *>(Part.Base + At);
      *VendorGuid = PcdGuidAt(Part, Record->GuidIndex);
      return *VendorGuid != nullptr ? TRUE : FALSE;
    }
  }
  return FALSE;
}

INTN PcdFindGuid(PCD_PART Part, const EFI_GUID *Guid) {
  // The header is writable memory of the part (a value set over it can move
  // the list), so every GUID is looked up inside the part again.
  const UINT16 Count = Read16(Part, HEADER_FIELD(GuidCount));
  for (UINTN I = 0; I < Count && PcdGuidAt(Part, I) != nullptr; I++) {
    if (CompareGuid(PcdGuidAt(Part, I), Guid)) {
      return static_cast<INTN>(I);
    }
  }
  return -1;
}

// The result points into the part, not to a copy, so it follows any change to those bytes.
const EFI_GUID *PcdGuidAt(PCD_PART Part, UINTN Index) {
  const UINT64 At = UINT64(Read32(Part, HEADER_FIELD(GuidListOffset))) + UINT64(Index) * sizeof(GUID);
  if (Index >= Read16(Part, HEADER_FIELD(GuidCount)) || !Has(Part, At, sizeof(GUID))) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID *>(Part.Base + At);
}

PCD_EX_TOKEN_MAP_ENTRY PcdExMapEntry(PCD_PART Part, UINTN Index) {
  // An entry outside the part stays all zero, and FindExToken's callers take token 0 as no token.
  PCD_EX_TOKEN_MAP_ENTRY Entry = {};
  UINT64 At = UINT64(Read32(Part, HEADER_FIELD(ExTokenMapOffset))) + UINT64(Index) * sizeof Entry;
  if (Has(Part, At, sizeof Entry)) {
    CopyBytes(&Entry, Part.Base + At, sizeof Entry);
  }
  return Entry;
}

BOOLEAN PcdTokenNames(PCD_PART Part, UINTN Index, const CHAR8 **SpaceName, const CHAR8 **TokenName) {
  UINT32 NameList = Read32(Part, HEADER_FIELD(NameListOffset));
  if (NameList == 0) {
    return FALSE;
  }
  UINT64 At = NameList + UINT64(Index) * sizeof(PCD_TOKEN_NAME_ENTRY);
  *SpaceName = PoolString(Part, Read32(Part, At + OFFSET_OF(PCD_TOKEN_NAME_ENTRY, TokenSpaceNameOffset)));
  *TokenName = PoolString(Part, Read32(Part, At + OFFSET_OF(PCD_TOKEN_NAME_ENTRY, PcdNameOffset)));
  // The entry's own range matters too: offsets read outside the part come back as 0 and would name
  // the start of the pool.
  return *SpaceName != nullptr && *TokenName != nullptr && Has(Part, At, sizeof(PCD_TOKEN_NAME_ENTRY));
}

BOOLEAN PcdPartHasSku(PCD_PART Part, UINT64 SkuId) {
  UINT64 List = Read32(Part, HEADER_FIELD(SkuListOffset));
  UINT64 Count = Read64(Part, List);
  // The count is not checked beforehand, so the range test ends the loop at the end of the part.
  for (UINT64 I = 0; I < Count && Has(Part, List + 8 + I * 8, 8); I++) {
    if (Read64(Part, List + 8 + I * 8) == SkuId) {
      return TRUE;
    }
  }
  return FALSE;
}
