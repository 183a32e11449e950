// Files of the firmware file system (FFS2 and FFS3) and the sections inside
// them. Files begin 8-byte aligned in their volume and sections 4-byte aligned
// in their file; sizes count the header.
#pragma once

#include <Uefi/UefiBaseType.h>

#pragma pack(push, 1)

//
// File types.
//
typedef UINT8 EFI_FV_FILETYPE;

#define EFI_FV_FILETYPE_ALL                   0x00  // a search for any type
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER  0x08
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_MM                    0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE       0x0C
#define EFI_FV_FILETYPE_MM_CORE               0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE         0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE    0x0F
#define EFI_FV_FILETYPE_OEM_MIN               0xC0
#define EFI_FV_FILETYPE_OEM_MAX               0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN             0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX             0xEF
#define EFI_FV_FILETYPE_FFS_MIN               0xF0
#define EFI_FV_FILETYPE_FFS_MAX               0xFF
#define EFI_FV_FILETYPE_FFS_PAD               0xF0

//
// File attributes.
//
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;

#define FFS_ATTRIB_LARGE_FILE       0x01  // a 32-byte header with ExtendedSize (FFS3 only)
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02  // selects the alignments above 64 KiB
#define FFS_ATTRIB_FIXED            0x04  // the file must not move in its volume
#define FFS_ATTRIB_DATA_ALIGNMENT   0x38  // bits 3-5: the data's alignment code
#define FFS_ATTRIB_CHECKSUM         0x40  // the file checksum covers the data

#define FFS_ATTRIB_DATA_ALIGNMENT_SHIFT 3

//
// File state: bits that a writer sets one after another, each a bit flip
// away from the erase value. With erase polarity 1 the bits are stored
// inverted.
//
typedef UINT8 EFI_FFS_FILE_STATE;

#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID        0x02
#define EFI_FILE_DATA_VALID          0x04
#define EFI_FILE_MARKED_FOR_UPDATE   0x08
#define EFI_FILE_DELETED             0x10
#define EFI_FILE_HEADER_INVALID      0x20

// The file checksum byte of a file without FFS_ATTRIB_CHECKSUM.
#define FFS_FIXED_CHECKSUM 0xAA

//
// File headers. The header checksum makes the 8-bit sum of the header zero,
// counting State and IntegrityCheck.Checksum.File as 0.
//
typedef union {
  struct {
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
} EFI_FFS_INTEGRITY_CHECK;

typedef struct {
  EFI_GUID                Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE         Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8                   Size[3];
  EFI_FFS_FILE_STATE      State;
} EFI_FFS_FILE_HEADER;

// A large file: Size is 0 and the whole size is in ExtendedSize.
typedef struct {
  EFI_GUID                Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE         Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8                   Size[3];
  EFI_FFS_FILE_STATE      State;
  UINT64                  ExtendedSize;
} EFI_FFS_FILE_HEADER2;

// The largest size that the 24-bit field holds.
#define MAX_FFS_SIZE 0x1000000

#define IS_FFS_FILE2(FfsFileHeaderPtr) \
  ((((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Attributes & FFS_ATTRIB_LARGE_FILE) == FFS_ATTRIB_LARGE_FILE)
#define FFS_FILE_SIZE(FfsFileHeaderPtr)                                    \
  ((UINT32)(((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Size[0] |   \
            (((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Size[1] << 8) | \
            (((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Size[2] << 16)))
#define FFS_FILE2_SIZE(FfsFileHeaderPtr) (((const EFI_FFS_FILE_HEADER2 *)(FfsFileHeaderPtr))->ExtendedSize)

static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2, "integrity check layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Type) == 18, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes) == 19, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Size) == 20, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, State) == 23, "file header layout");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "large file header layout");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large file header layout");

//
// Section types.
//
typedef UINT8 EFI_SECTION_TYPE;

#define EFI_SECTION_ALL                   0x00  // a search for any type
// Encapsulation sections hold further sections.
#define EFI_SECTION_COMPRESSION           0x01
#define EFI_SECTION_GUID_DEFINED          0x02
#define EFI_SECTION_DISPOSABLE            0x03
// Leaf sections.
#define EFI_SECTION_PE32                  0x10
#define EFI_SECTION_PIC                   0x11
#define EFI_SECTION_TE                    0x12
#define EFI_SECTION_DXE_DEPEX             0x13
#define EFI_SECTION_VERSION               0x14
#define EFI_SECTION_USER_INTERFACE        0x15
#define EFI_SECTION_COMPATIBILITY16       0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW                   0x19
#define EFI_SECTION_PEI_DEPEX             0x1B
#define EFI_SECTION_MM_DEPEX              0x1C

//
// Section headers: a 24-bit size, or 0xFFFFFF and a 32-bit ExtendedSize
// (FFS3 volumes only).
//
typedef struct {
  UINT8            Size[3];
  EFI_SECTION_TYPE Type;
} EFI_COMMON_SECTION_HEADER;

typedef struct {
  UINT8            Size[3];
  EFI_SECTION_TYPE Type;
  UINT32           ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

#define MAX_SECTION_SIZE 0x1000000

#define SECTION_SIZE(SectionHeaderPtr)                                         \
  ((UINT32)(((const EFI_COMMON_SECTION_HEADER *)(SectionHeaderPtr))->Size[0] |  \
            (((const EFI_COMMON_SECTION_HEADER *)(SectionHeaderPtr))->Size[1] << 8) | \
            (((const EFI_COMMON_SECTION_HEADER *)(SectionHeaderPtr))->Size[2] << 16)))
#define IS_SECTION2(SectionHeaderPtr) (SECTION_SIZE(SectionHeaderPtr) == 0x00FFFFFF)
#define SECTION2_SIZE(SectionHeaderPtr) (((const EFI_COMMON_SECTION_HEADER2 *)(SectionHeaderPtr))->ExtendedSize)

// Leaf sections whose data follows the common header directly.
typedef EFI_COMMON_SECTION_HEADER  EFI_PE32_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_PE32_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_PIC_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_PIC_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_TE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_TE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_DXE_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_DXE_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_PEI_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_PEI_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_MM_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_MM_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_COMPATIBILITY16_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_COMPATIBILITY16_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_FIRMWARE_VOLUME_IMAGE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_FIRMWARE_VOLUME_IMAGE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_RAW_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_RAW_SECTION2;
typedef EFI_COMMON_SECTION_HEADER  EFI_DISPOSABLE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_DISPOSABLE_SECTION2;

//
// Compression section: the sections it holds, compressed with CompressionType.
//
#define EFI_NOT_COMPRESSED       0x00
#define EFI_STANDARD_COMPRESSION 0x01

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32                    UncompressedLength;
  UINT8                     CompressionType;
} EFI_COMPRESSION_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32                     UncompressedLength;
  UINT8                      CompressionType;
} EFI_COMPRESSION_SECTION2;

//
// GUID-defined section: data at DataOffset from the section's start, encoded
// as SectionDefinitionGuid says.
//
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID   0x02

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID                  SectionDefinitionGuid;
  UINT16                    DataOffset;
  UINT16                    Attributes;
} EFI_GUID_DEFINED_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID                   SectionDefinitionGuid;
  UINT16                     DataOffset;
  UINT16                     Attributes;
} EFI_GUID_DEFINED_SECTION2;

//
// Version section: a build number and a NUL-terminated UCS-2 version text.
//
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16                    BuildNumber;
  CHAR16                    VersionString[1];
} EFI_VERSION_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT16                     BuildNumber;
  CHAR16                     VersionString[1];
} EFI_VERSION_SECTION2;

//
// User interface section: the file's NUL-terminated UCS-2 name.
//
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  CHAR16                    FileNameString[1];
} EFI_USER_INTERFACE_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  CHAR16                     FileNameString[1];
} EFI_USER_INTERFACE_SECTION2;

//
// Freeform subtype section: data of a kind that SubTypeGuid names.
//
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID                  SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID                   SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION2;

#pragma pack(pop)

static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header layout");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "extended section header layout");
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9, "compression section layout");
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13, "compression section layout");
static_assert(OFFSET_OF(EFI_GUID_DEFINED_SECTION, DataOffset) == 20, "GUID-defined section layout");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section layout");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) == 28, "GUID-defined section layout");
static_assert(OFFSET_OF(EFI_VERSION_SECTION, VersionString) == 6, "version section layout");
static_assert(OFFSET_OF(EFI_VERSION_SECTION2, VersionString) == 10, "version section layout");
static_assert(OFFSET_OF(EFI_USER_INTERFACE_SECTION, FileNameString) == 4, "user interface section layout");
static_assert(OFFSET_OF(EFI_USER_INTERFACE_SECTION2, FileNameString) == 8, "user interface section layout");
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "freeform subtype section layout");
