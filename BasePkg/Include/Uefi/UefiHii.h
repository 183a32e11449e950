// HII package lists and packages: the byte formats that images hand to the
// HII database (strings, fonts, forms, device paths, keyboard layouts) and
// the identifiers that name what they hold. Every structure is packed: the
// packages are byte streams whose fields sit at any alignment.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

typedef VOID   *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_ANIMATION_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

// A string id as written in sources; ids are plain numbers.
#define STRING_TOKEN(t) t

#pragma pack(push, 1)

//
// Package lists and the package header.
//
typedef struct {
  EFI_GUID PackageListGuid;
  UINT32   PackageLength;  // the header, every package and the end package
} EFI_HII_PACKAGE_LIST_HEADER;

typedef struct {
  UINT32 Length : 24;  // the whole package, this header included
  UINT32 Type : 8;
} EFI_HII_PACKAGE_HEADER;

#define EFI_HII_PACKAGE_TYPE_ALL          0x00
#define EFI_HII_PACKAGE_TYPE_GUID         0x01
#define EFI_HII_PACKAGE_FORMS             0x02
#define EFI_HII_PACKAGE_STRINGS           0x04
#define EFI_HII_PACKAGE_FONTS             0x05
#define EFI_HII_PACKAGE_IMAGES            0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS      0x07
#define EFI_HII_PACKAGE_DEVICE_PATH       0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT   0x09
#define EFI_HII_PACKAGE_ANIMATIONS        0x0A
#define EFI_HII_PACKAGE_END               0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END   0xFF

//
// GUID package: data whose meaning the GUID gives.
//
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID               Guid;
  // UINT8 Data[] follows.
} EFI_HII_GUID_PACKAGE_HDR;

//
// Forms package: a run of IFR opcodes (UefiInternalFormRepresentation.h).
//
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  // EFI_IFR_OP_HEADER OpCodeHeader and the rest of the opcodes follow.
} EFI_HII_FORM_PACKAGE_HDR;

//
// Device path package: the device path of the driver that owns the list.
//
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  // EFI_DEVICE_PATH_PROTOCOL DevicePath[] follows.
} EFI_HII_DEVICE_PATH_PACKAGE_HDR;

//
// Font selection.
//
#define EFI_HII_FONT_STYLE_NORMAL    0x00000000u
#define EFI_HII_FONT_STYLE_BOLD      0x00000001u
#define EFI_HII_FONT_STYLE_ITALIC    0x00000002u
#define EFI_HII_FONT_STYLE_EMBOSS    0x00010000u
#define EFI_HII_FONT_STYLE_OUTLINE   0x00020000u
#define EFI_HII_FONT_STYLE_SHADOW    0x00040000u
#define EFI_HII_FONT_STYLE_UNDERLINE 0x00080000u
#define EFI_HII_FONT_STYLE_DBL_UNDER 0x00100000u

typedef struct {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16             FontSize;     // character cell height in pixels
  CHAR16             FontName[1];  // terminated UCS-2 family name
} EFI_FONT_INFO;

//
// String package.
//
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32                 HdrSize;           // this header, Language included
  UINT32                 StringInfoOffset;  // first string block, from the package start
  CHAR16                 LanguageWindow[16];
  EFI_STRING_ID          LanguageName;      // the string that names the language
  CHAR8                  Language[1];       // terminated ASCII RFC 4646 code(s), ';' separated
} EFI_HII_STRING_PACKAGE_HDR;

// The fixed part of the header: everything before Language.
#define EFI_HII_STRING_PACKAGE_FIXED_SIZE 46

// String block types. Every block starts with its type byte.
#define EFI_HII_SIBT_END                0x00
#define EFI_HII_SIBT_STRING_SCSU        0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT   0x11
#define EFI_HII_SIBT_STRINGS_SCSU       0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT  0x13
#define EFI_HII_SIBT_STRING_UCS2        0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT   0x15
#define EFI_HII_SIBT_STRINGS_UCS2       0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT  0x17
#define EFI_HII_SIBT_DUPLICATE          0x20
#define EFI_HII_SIBT_SKIP2              0x21
#define EFI_HII_SIBT_SKIP1              0x22
#define EFI_HII_SIBT_EXT1               0x30
#define EFI_HII_SIBT_EXT2               0x31
#define EFI_HII_SIBT_EXT4               0x32
#define EFI_HII_SIBT_FONT               0x40  // the BlockType2 of an extended block

typedef struct {
  UINT8 BlockType;
} EFI_HII_STRING_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                StringText[1];  // terminated SCSU bytes
} EFI_HII_SIBT_STRING_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                FontIdentifier;
  UINT8                StringText[1];
} EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16               StringCount;
  UINT8                StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                FontIdentifier;
  UINT16               StringCount;
  UINT8                StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  CHAR16               StringText[1];  // terminated UCS-2
} EFI_HII_SIBT_STRING_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                FontIdentifier;
  CHAR16               StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16               StringCount;
  CHAR16               StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                FontIdentifier;
  UINT16               StringCount;
  CHAR16               StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID        StringId;  // the string this one repeats
} EFI_HII_SIBT_DUPLICATE_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16               SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                BlockType2;
  UINT8                Length;  // the whole block
} EFI_HII_SIBT_EXT1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                BlockType2;
  UINT16               Length;
} EFI_HII_SIBT_EXT2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8                BlockType2;
  UINT32               Length;
} EFI_HII_SIBT_EXT4_BLOCK;

typedef struct {
  EFI_HII_SIBT_EXT2_BLOCK Header;  // BlockType2 = EFI_HII_SIBT_FONT
  UINT8                   FontId;
  UINT16                  FontSize;
  EFI_HII_FONT_STYLE      FontStyle;
  CHAR16                  FontName[1];
} EFI_HII_SIBT_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
} EFI_HII_SIBT_END_BLOCK;

//
// Simple font package: 8x19 narrow and 16x19 wide bitmap glyphs.
//
#define EFI_GLYPH_HEIGHT      19
#define EFI_GLYPH_WIDTH       8
#define EFI_GLYPH_NON_SPACING 0x01
#define EFI_GLYPH_WIDE        0x02

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8  Attributes;
  UINT8  GlyphCol1[EFI_GLYPH_HEIGHT];  // one byte per row, bit 7 the leftmost pixel
} EFI_NARROW_GLYPH;

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8  Attributes;
  UINT8  GlyphCol1[EFI_GLYPH_HEIGHT];  // left half
  UINT8  GlyphCol2[EFI_GLYPH_HEIGHT];  // right half
  UINT8  Pad[3];
} EFI_WIDE_GLYPH;

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16                 NumberOfNarrowGlyphs;
  UINT16                 NumberOfWideGlyphs;
  // EFI_NARROW_GLYPH NarrowGlyphs[], then EFI_WIDE_GLYPH WideGlyphs[].
} EFI_HII_SIMPLE_FONT_PACKAGE_HDR;

//
// Font package: glyph blocks of one font family.
//
typedef struct {
  UINT16 Width;
  UINT16 Height;
  INT16  OffsetX;
  INT16  OffsetY;
  INT16  AdvanceX;
} EFI_HII_GLYPH_INFO;

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32                 HdrSize;
  UINT32                 GlyphBlockOffset;
  EFI_HII_GLYPH_INFO     Cell;
  EFI_HII_FONT_STYLE     FontStyle;
  CHAR16                 FontFamily[1];
} EFI_HII_FONT_PACKAGE_HDR;

#define EFI_HII_GIBT_END               0x00
#define EFI_HII_GIBT_GLYPH             0x10
#define EFI_HII_GIBT_GLYPHS            0x11
#define EFI_HII_GIBT_GLYPH_DEFAULT     0x12
#define EFI_HII_GIBT_GLYPHS_DEFAULT    0x13
#define EFI_HII_GIBT_GLYPH_VARIABILITY 0x14
#define EFI_HII_GIBT_DUPLICATE         0x20
#define EFI_HII_GIBT_SKIP2             0x21
#define EFI_HII_GIBT_SKIP1             0x22
#define EFI_HII_GIBT_DEFAULTS          0x23
#define EFI_HII_GIBT_EXT1              0x30
#define EFI_HII_GIBT_EXT2              0x31
#define EFI_HII_GIBT_EXT4              0x32

//
// Keyboard layout package.
//
typedef enum {
  EfiKeyLCtrl, EfiKeyA0, EfiKeyLAlt, EfiKeySpaceBar, EfiKeyA2, EfiKeyA3, EfiKeyA4, EfiKeyRCtrl,
  EfiKeyLeftArrow, EfiKeyDownArrow, EfiKeyRightArrow, EfiKeyZero, EfiKeyPeriod, EfiKeyEnter,
  EfiKeyLShift, EfiKeyB0, EfiKeyB1, EfiKeyB2, EfiKeyB3, EfiKeyB4, EfiKeyB5, EfiKeyB6, EfiKeyB7,
  EfiKeyB8, EfiKeyB9, EfiKeyB10, EfiKeyRShift, EfiKeyUpArrow, EfiKeyOne, EfiKeyTwo, EfiKeyThree,
  EfiKeyCapsLock, EfiKeyC1, EfiKeyC2, EfiKeyC3, EfiKeyC4, EfiKeyC5, EfiKeyC6, EfiKeyC7, EfiKeyC8,
  EfiKeyC9, EfiKeyC10, EfiKeyC11, EfiKeyC12, EfiKeyFour, EfiKeyFive, EfiKeySix, EfiKeyPlus,
  EfiKeyTab, EfiKeyD1, EfiKeyD2, EfiKeyD3, EfiKeyD4, EfiKeyD5, EfiKeyD6, EfiKeyD7, EfiKeyD8,
  EfiKeyD9, EfiKeyD10, EfiKeyD11, EfiKeyD12, EfiKeyD13, EfiKeyDel, EfiKeyEnd, EfiKeyPgDn,
  EfiKeySeven, EfiKeyEight, EfiKeyNine, EfiKeyE0, EfiKeyE1, EfiKeyE2, EfiKeyE3, EfiKeyE4,
  EfiKeyE5, EfiKeyE6, EfiKeyE7, EfiKeyE8, EfiKeyE9, EfiKeyE10, EfiKeyE11, EfiKeyE12,
  EfiKeyBackSpace, EfiKeyIns, EfiKeyHome, EfiKeyPgUp, EfiKeyNLck, EfiKeySlash, EfiKeyAsterisk,
  EfiKeyMinus, EfiKeyEsc, EfiKeyF1, EfiKeyF2, EfiKeyF3, EfiKeyF4, EfiKeyF5, EfiKeyF6, EfiKeyF7,
  EfiKeyF8, EfiKeyF9, EfiKeyF10, EfiKeyF11, EfiKeyF12, EfiKeyPrint, EfiKeySLck, EfiKeyPause
} EFI_KEY;

typedef struct {
  EFI_KEY Key;
  CHAR16  Unicode;
  CHAR16  ShiftedUnicode;
  CHAR16  AltGrUnicode;
  CHAR16  ShiftedAltGrUnicode;
  UINT16  Modifier;
  UINT16  AffectedAttribute;
} EFI_KEY_DESCRIPTOR;

typedef struct {
  UINT16   LayoutLength;  // this layout, descriptors and description strings included
  EFI_GUID Guid;
  UINT32   LayoutDescriptorStringOffset;
  UINT8    DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[] follow.
} EFI_HII_KEYBOARD_LAYOUT;

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16                 LayoutCount;
  // EFI_HII_KEYBOARD_LAYOUT Layout[] follow.
} EFI_HII_KEYBOARD_PACKAGE_HDR;

#pragma pack(pop)

static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");
static_assert(OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) == EFI_HII_STRING_PACKAGE_FIXED_SIZE,
              "string package header");
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 13, "font string block");
static_assert(sizeof(EFI_NARROW_GLYPH) == 22 && sizeof(EFI_WIDE_GLYPH) == 44, "simple font glyphs");
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8, "simple font package header");
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16, "key descriptor");
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23, "keyboard layout header");
static_assert(sizeof(EFI_HII_FONT_PACKAGE_HDR) == 28, "font package header");
