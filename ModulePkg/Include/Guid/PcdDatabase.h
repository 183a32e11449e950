// The configuration database image: one part (PEI or DXE) as the build
// writes it into a raw section, its records, and the two GUID HOBs that
// carry the PEI part and its change callbacks through the PEI phase.
//
// All fields are little-endian; every offset is a byte offset from the first
// byte of the part. In memory a part is ImageLength bytes of its section
// followed by ZeroFillSize zero bytes, and an offset may point into either.
// The records are read and written as bytes (nothing in a part is aligned).
#pragma once

#include <Base.h>

#define PCD_DATABASE_SIGNATURE_GUID \
  { 0x3C7D193C, 0x682C, 0x4C14, { 0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E } }
// The GUID HOB with the PEI part (ImageLength + ZeroFillSize bytes).
#define PCD_DATABASE_HOB_GUID \
  { 0xEA296D92, 0x0B69, 0x423C, { 0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68 } }
// The GUID HOB with the PEI change callbacks: 8 pointers per PEI token.
#define PCD_CALLBACK_TABLE_HOB_GUID \
  { 0x9B3ADA4F, 0xAE56, 0x4C24, { 0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50 } }

inline constexpr GUID gPcdDatabaseSignatureGuid = PCD_DATABASE_SIGNATURE_GUID;
inline constexpr GUID gPcdDatabaseHobGuid = PCD_DATABASE_HOB_GUID;
inline constexpr GUID gPcdCallbackTableHobGuid = PCD_CALLBACK_TABLE_HOB_GUID;

#define PCD_DATABASE_FORMAT_VERSION 6

// The header of a part, 72 bytes.
typedef struct {
  GUID SignatureGuid;
  UINT32 FormatVersion;
  UINT32 ImageLength;       // bytes in the section, header included
  UINT64 CurrentSkuId;      // 0: the default SKU
  UINT32 ZeroFillSize;      // zero bytes that follow the image in memory
  UINT32 TokenTableOffset;  // LocalTokenCount UINT32 entries
  UINT32 ExTokenMapOffset;  // ExTokenCount PCD_EX_TOKEN_MAP_ENTRY
  UINT32 GuidListOffset;    // GuidCount GUIDs
  UINT32 StringPoolOffset;
  UINT32 SizeListOffset;    // UINT16 entries of the pointer tokens
  UINT32 SkuListOffset;     // UINT64 count, then that many UINT64 SKU ids
  UINT32 NameListOffset;    // LocalTokenCount PCD_TOKEN_NAME_ENTRY, or 0
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;      // the last ExTokenCount tokens of the table
  UINT16 GuidCount;
  UINT16 Reserved;
} PCD_DATABASE_IMAGE;

static_assert(sizeof(PCD_DATABASE_IMAGE) == 72, "the header is 72 bytes");
static_assert(OFFSET_OF(PCD_DATABASE_IMAGE, CurrentSkuId) == 24, "header layout");
static_assert(OFFSET_OF(PCD_DATABASE_IMAGE, ZeroFillSize) == 32, "header layout");
static_assert(OFFSET_OF(PCD_DATABASE_IMAGE, NameListOffset) == 60, "header layout");
static_assert(OFFSET_OF(PCD_DATABASE_IMAGE, LocalTokenCount) == 64, "header layout");

// A local token entry: the slot offset and what the slot holds.
#define PCD_TOKEN_OFFSET_MASK    0x00EFFFFFu  // bits 0-19 and 21-23
#define PCD_TOKEN_BOOLEAN        0x00100000u  // with datum type 1
#define PCD_DATUM_TYPE_MASK      0x0F000000u
#define PCD_DATUM_TYPE_SHIFT     24
#define PCD_TOKEN_STRING         0x10000000u
#define PCD_TOKEN_SKU_ENABLED    0x20000000u
#define PCD_TOKEN_VPD            0x40000000u
#define PCD_TOKEN_HII            0x80000000u
#define PCD_STORAGE_KIND_MASK    0xD0000000u

// Datum types (the bits at PCD_DATUM_TYPE_SHIFT): the value's size, 0 for a
// pointer token sized by the size list.
#define PCD_DATUM_TYPE_POINTER   0u
#define PCD_DATUM_TYPE_UINT8     1u
#define PCD_DATUM_TYPE_UINT16    2u
#define PCD_DATUM_TYPE_UINT32    4u
#define PCD_DATUM_TYPE_UINT64    8u

// Storage kinds (entry AND PCD_STORAGE_KIND_MASK).
#define PCD_KIND_IN_PLACE        0x00000000u
#define PCD_KIND_STRING          0x10000000u
#define PCD_KIND_VPD             0x40000000u
#define PCD_KIND_HII             0x80000000u
#define PCD_KIND_HII_STRING      0x90000000u

// The slot of a SKU-enabled token.
typedef struct {
  UINT32 FirstSlotOffset;     // the first per-SKU slot
  UINT32 TokenSkuListOffset;  // UINT64 count, then the token's SKU ids
} PCD_SKU_SELECTOR;
static_assert(sizeof(PCD_SKU_SELECTOR) == 8, "SKU selector layout");

typedef struct {
  UINT32 SpaceTokenNumber;  // the number within the token space
  UINT16 TokenNumber;       // the token it stands for (system-wide in the DXE part)
  UINT16 GuidIndex;         // the token space's GUID in the GUID list
} PCD_EX_TOKEN_MAP_ENTRY;
static_assert(sizeof(PCD_EX_TOKEN_MAP_ENTRY) == 8, "ex-token map layout");

// The slot of a value kept in a UEFI variable.
typedef struct {
  UINT32 NameOffset;      // string pool: the variable's UCS-2 name
  UINT32 DefaultOffset;   // the default value's slot
  UINT16 GuidIndex;       // the variable's vendor GUID in the GUID list
  UINT16 VariableOffset;  // where the value lies in the variable's data
  UINT32 Attributes;      // for writing; 0: the variable's own (7 when new)
  UINT16 AccessFlags;     // PCD_HII_READ_ONLY
  UINT16 Reserved;
} PCD_HII_VALUE_RECORD;
static_assert(sizeof(PCD_HII_VALUE_RECORD) == 20, "HII record layout");
static_assert(OFFSET_OF(PCD_HII_VALUE_RECORD, Attributes) == 12, "HII record layout");

#define PCD_HII_READ_ONLY 0x0001u

// One per local token, in token-table order: string-pool offsets of two
// ASCII names.
typedef struct {
  UINT32 TokenSpaceNameOffset;
  UINT32 PcdNameOffset;
} PCD_TOKEN_NAME_ENTRY;
static_assert(sizeof(PCD_TOKEN_NAME_ENTRY) == 8, "name entry layout");

// Callback slots per PEI token in PCD_CALLBACK_TABLE_HOB.
#define PCD_PEI_CALLBACKS_PER_TOKEN 8
// The largest GUID HOB data, which bounds the PEI part.
#define PCD_PEI_PART_MAX_SIZE (0xFFF8u - 24u)
