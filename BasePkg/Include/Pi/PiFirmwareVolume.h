// Firmware volumes: the header that opens every volume, its block map, the
// optional extended header with its entries, and the attributes of a volume
// and of the files read from it.
#pragma once

#include <Uefi/UefiBaseType.h>

//
// Volume attributes (EFI_FVB_ATTRIBUTES_2).
//
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

#define EFI_FVB2_READ_DISABLED_CAP  0x00000001
#define EFI_FVB2_READ_ENABLED_CAP   0x00000002
#define EFI_FVB2_READ_STATUS        0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP  0x00000010
#define EFI_FVB2_WRITE_STATUS       0x00000020
#define EFI_FVB2_LOCK_CAP           0x00000040
#define EFI_FVB2_LOCK_STATUS        0x00000080
#define EFI_FVB2_STICKY_WRITE       0x00000200
#define EFI_FVB2_MEMORY_MAPPED      0x00000400
#define EFI_FVB2_ERASE_POLARITY     0x00000800
#define EFI_FVB2_READ_LOCK_CAP      0x00001000
#define EFI_FVB2_READ_LOCK_STATUS   0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP     0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS  0x00008000
// Bits 16-20: the volume's alignment as a power of two (0 = 1 byte, 31 = 2 GiB).
#define EFI_FVB2_ALIGNMENT          0x001F0000
#define EFI_FVB2_ALIGNMENT_SHIFT    16
#define EFI_FVB2_WEAK_ALIGNMENT     0x80000000

#define EFI_FVB2_ALIGNMENT_1   0x00000000
#define EFI_FVB2_ALIGNMENT_2   0x00010000
#define EFI_FVB2_ALIGNMENT_4   0x00020000
#define EFI_FVB2_ALIGNMENT_8   0x00030000
#define EFI_FVB2_ALIGNMENT_16  0x00040000
#define EFI_FVB2_ALIGNMENT_32  0x00050000
#define EFI_FVB2_ALIGNMENT_64  0x00060000
#define EFI_FVB2_ALIGNMENT_128 0x00070000
#define EFI_FVB2_ALIGNMENT_256 0x00080000
#define EFI_FVB2_ALIGNMENT_512 0x00090000
#define EFI_FVB2_ALIGNMENT_1K  0x000A0000
#define EFI_FVB2_ALIGNMENT_2K  0x000B0000
#define EFI_FVB2_ALIGNMENT_4K  0x000C0000
#define EFI_FVB2_ALIGNMENT_8K  0x000D0000
#define EFI_FVB2_ALIGNMENT_16K 0x000E0000
#define EFI_FVB2_ALIGNMENT_32K 0x000F0000
#define EFI_FVB2_ALIGNMENT_64K 0x00100000

//
// The volume header. The block map runs from offset 56 to HeaderLength and
// ends with an all-zero entry; the header's 16-bit words sum to 0.
//
typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

#define EFI_FVH_SIGNATURE SIGNATURE_32('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION  0x02

typedef struct {
  UINT8                  ZeroVector[16];
  EFI_GUID               FileSystemGuid;
  UINT64                 FvLength;
  UINT32                 Signature;
  EFI_FVB_ATTRIBUTES_2   Attributes;
  UINT16                 HeaderLength;
  UINT16                 Checksum;
  UINT16                 ExtHeaderOffset;  // 0: no extended header
  UINT8                  Reserved[1];
  UINT8                  Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entry layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "volume header layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header with one block map entry");

//
// The extended header: the volume's name, then entries of their own sizes
// up to ExtHeaderSize.
//
typedef struct {
  EFI_GUID FvName;
  UINT32   ExtHeaderSize;  // the header and all its entries
} EFI_FIRMWARE_VOLUME_EXT_HEADER;

typedef struct {
  UINT16 ExtEntrySize;  // this entry, its header included
  UINT16 ExtEntryType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY;

#define EFI_FV_EXT_TYPE_OEM_TYPE  0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE 0x02
#define EFI_FV_EXT_TYPE_USED_SIZE_TYPE 0x03

// OEM file types in use: bit N of TypeMask for file type 0xC0 + N; the GUIDs
// of the set bits follow.
typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32                        TypeMask;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE;

// Data of a format named by FormatType follows.
typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  EFI_GUID                      FormatType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE;

// Bytes of the volume in use from its start; the rest is free space.
typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32                        UsedSize;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE;

static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extended header layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4, "extended header entry layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE) == 8, "OEM type entry layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20, "GUID type entry layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) == 8, "used size entry layout");

//
// Attributes of a file as a volume reports it (EFI_FV_FILE_INFO).
//
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;

#define EFI_FV_FILE_ATTRIB_ALIGNMENT     0x0000001F  // the data's alignment exponent
#define EFI_FV_FILE_ATTRIB_FIXED         0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200
