// Reading and writing one part of the configuration database
// (<Guid/PcdDatabase.h>): the checks that admit a part, the resolution of a
// token entry through its SKU, the size list of pointer tokens, the
// ex-token map and the names.
//
// A part is taken as untrusted bytes: every table, slot and string is read
// only within the part's size. A part that PcdCheckPart admitted still may
// hold a slot offset that points outside it; such a token has no value (the
// functions return FALSE or NULL after the database's assertion).
#pragma once

#include <Guid/PcdDatabase.h>
#include <Pi/PiPcd.h>
#include <Uefi/UefiBaseType.h>

// The database's report of a state that must not occur (its text is the
// one the database has always reported).
#define ASSERT_NEVER() ASSERT(((BOOLEAN)(0==1)))

// A part in memory: its first byte and the bytes there (at least
// ImageLength + ZeroFillSize).
typedef struct {
  UINT8 *Base;
  UINTN Size;
} PCD_PART;

// TRUE when Size bytes at Image begin with the database signature GUID and
// format version 6.
BOOLEAN PcdIsDatabaseImage(const VOID *Image, UINTN Size);

// TRUE when the part is one the database can serve: the signature and
// version, a header and an image within Size, ZeroFillSize within Size, and
// every table (token table, ex-token map and its GUID indexes, GUID list,
// SKU list, size list, name list) inside the part.
BOOLEAN PcdCheckPart(PCD_PART Part);

// Fields of the header (the part has passed PcdCheckPart).
UINT16 PcdLocalTokenCount(PCD_PART Part);
UINT16 PcdExTokenCount(PCD_PART Part);
UINT64 PcdCurrentSkuId(PCD_PART Part);
VOID PcdSetCurrentSkuId(PCD_PART Part, UINT64 SkuId);
// The token-table entry at Index (0-based).
UINT32 PcdLocalTokenEntry(PCD_PART Part, UINTN Index);

// The datum-type size of an entry: 1, 2, 4, 8, or 0 for a pointer token.
UINTN PcdDatumSize(UINT32 Entry);
// The PI type of an entry's datum type (EFI_PCD_TYPE_8 and an assertion for
// a datum type that no token has).
EFI_PCD_TYPE PcdDatumTypeToPcdType(UINT32 Entry);

// The entry at Index with its SKU resolved for SkuId: the storage kind and
// the slot's offset. FALSE (after the assertion) when the SKU list holds
// neither SkuId nor SKU 0, or the storage kind is invalid.
BOOLEAN PcdResolveLocalToken(PCD_PART Part, UINTN Index, UINT64 SkuId, UINT32 *Resolved);

// The current size of the pointer token at Index for SkuId; *MaximumSize
// receives its maximum. 0 (after the assertion) for a token that is no
// pointer or whose size entries lie outside the part.
UINTN PcdReadPointerSize(PCD_PART Part, UINTN Index, UINT64 SkuId, UINTN *MaximumSize);
// Stores *CurrentSize as the pointer token's new size. FALSE for a VPD
// token (an assertion) and for a size above the maximum, which then
// replaces *CurrentSize.
BOOLEAN PcdWritePointerSize(PCD_PART Part, UINTN Index, UINT64 SkuId, UINTN *CurrentSize);

// The size of the token at Index: its datum size, or a pointer token's
// current size.
UINTN PcdTokenSize(PCD_PART Part, UINTN Index, UINT64 SkuId);

// Where a value lies, for a resolved entry: the slot (in place), the
// string-pool bytes (string), the VPD address, or for the HII kinds the
// default value (string pool for the HII-string kind), with *Record set to
// the HII record. Size bytes must lie in the part (VPD addresses are not
// checked: they are the platform's own). NULL when they do not.
UINT8 *PcdValueLocation(PCD_PART Part, UINT32 Resolved, UINTN Size, PCD_HII_VALUE_RECORD *Record);
// The HII record's variable name (aligned UCS-2 within the string pool) and
// vendor GUID, or FALSE when either lies outside the part.
BOOLEAN PcdHiiVariable(PCD_PART Part, const PCD_HII_VALUE_RECORD *Record, const CHAR16 **Name,
                       const EFI_GUID **VendorGuid);

// The position of Guid in the part's GUID list, or -1.
INTN PcdFindGuid(PCD_PART Part, const EFI_GUID *Guid);
// The GUID at Index of the GUID list, or NULL when Index is past the list or
// the GUID does not lie inside the part.
const EFI_GUID *PcdGuidAt(PCD_PART Part, UINTN Index);
// The ex-token map entry at Index.
PCD_EX_TOKEN_MAP_ENTRY PcdExMapEntry(PCD_PART Part, UINTN Index);

// The token-space and token names of the token at Index, or FALSE when the
// part keeps no names (or they lie outside it). The names end within the part.
BOOLEAN PcdTokenNames(PCD_PART Part, UINTN Index, const CHAR8 **SpaceName, const CHAR8 **TokenName);

// TRUE when the part's SKU list holds SkuId.
BOOLEAN PcdPartHasSku(PCD_PART Part, UINT64 SkuId);
