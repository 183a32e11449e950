// HII fonts: glyphs of the registered fonts, drawn into bitmaps, and what a
// string's rows measure.
#pragma once

#include <Uefi/UefiHii.h>
#include <Protocol/GraphicsOutput.h>

#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xE9CA4775, 0x8657, 0x47FC, { 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24 } }

extern const EFI_GUID gEfiHiiFontProtocolGuid;

struct EFI_HII_FONT_PROTOCOL;

typedef VOID *EFI_FONT_HANDLE;

typedef UINT32 EFI_HII_OUT_FLAGS;

#define EFI_HII_OUT_FLAG_CLIP         0x00000001u
#define EFI_HII_OUT_FLAG_WRAP         0x00000002u
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y 0x00000004u
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X 0x00000008u
#define EFI_HII_OUT_FLAG_TRANSPARENT  0x00000010u
#define EFI_HII_IGNORE_IF_NO_GLYPH    0x00000020u
#define EFI_HII_IGNORE_LINE_BREAK     0x00000040u
#define EFI_HII_DIRECT_TO_SCREEN      0x00000080u

typedef struct {
  UINTN LineY;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
} EFI_HII_ROW_INFO;

typedef UINT32 EFI_FONT_INFO_MASK;

#define EFI_FONT_INFO_SYS_FONT       0x00000001u
#define EFI_FONT_INFO_SYS_SIZE       0x00000002u
#define EFI_FONT_INFO_SYS_STYLE      0x00000004u
#define EFI_FONT_INFO_SYS_FORE_COLOR 0x00000010u
#define EFI_FONT_INFO_SYS_BACK_COLOR 0x00000020u
#define EFI_FONT_INFO_RESIZE         0x00001000u
#define EFI_FONT_INFO_RESTYLE        0x00002000u
#define EFI_FONT_INFO_ANY_FONT       0x00010000u
#define EFI_FONT_INFO_ANY_SIZE       0x00020000u
#define EFI_FONT_INFO_ANY_STYLE      0x00040000u

typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK            FontInfoMask;
  EFI_FONT_INFO                 FontInfo;
} EFI_FONT_DISPLAY_INFO;

typedef struct {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL  *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;

// Draws a string into *Blt (a new bitmap when *Blt is NULL) at (BltX, BltY);
// the row and column arrays say where each line and character went.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                    CONST EFI_STRING String,
                                                    CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                    UINTN *ColumnInfoArray);

// The same for a string of a package list, by id and language.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       CONST CHAR8 *Language,
                                                       CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                       UINTN *ColumnInfoArray);

// One character's glyph as a new bitmap; EFI_WARN_UNKNOWN_GLYPH (and the
// replacement glyph) when the font has none.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(CONST EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                              CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                              UINTN *Baseline);

// Finds a font that matches StringInfoIn (after FontHandle, when given) and
// can show String; the description found is new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                                  CONST EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut, CONST EFI_STRING String);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE    StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH          GetGlyph;
  EFI_HII_GET_FONT_INFO      GetFontInfo;
};

static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 4 * sizeof(VOID *), "HII font members");
