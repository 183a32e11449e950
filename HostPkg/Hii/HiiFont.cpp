// The HII font protocol over the glyphs of the simple-font packages: one
// system font of 8x19 narrow and 16x19 wide cells. Strings are laid out in
// rows of whole cells, so that a caller can measure what a string takes.
#include "HiiInternal.h"

#include <algorithm>
#include <cstring>

namespace host::hii {

namespace {

// Measures and paints text with the bitmap glyphs found in the database's simple-font packages.
// StringToImage and StringIdToImage both end in Render, which lets LayOut place every character,
// then paints into the caller's image or a new one and reports rows and columns from the same
// layout. GetGlyph paints a single cell, and GetFontInfo describes the one system font. A Cell
// points into the package bytes held by Core::Lists, so it must not outlive a change to them.
// Images and information blocks come from the pool and pass to the caller on success.
constexpr char16_t kSystemFontName[] = u"default";
constexpr UINTN kBaseline = 4;  // pixels from the bottom of a cell to its baseline
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kForeground = {0xFF, 0xFF, 0xFF, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBackground = {0x00, 0x00, 0x00, 0};

// A character's cell: its rows of pixels (bit 7 the leftmost), its width
// and whether it has a glyph at all.
struct Cell {
  const uint8_t *Left = nullptr;   // EFI_GLYPH_HEIGHT rows
  const uint8_t *Right = nullptr;  // the right half of a wide glyph
  UINTN Width = EFI_GLYPH_WIDTH;
  bool NonSpacing = false;
  bool Known = false;
};

// A narrow glyph is preferred over a wide one for the same character. With neither, the default
// cell comes back: no pixels, narrow width and Known false, so an unknown character can still take
// up a blank cell.
Cell CellOf(const Core &C, CHAR16 Char) {
  Cell Out;
  if (const EFI_NARROW_GLYPH *N = C.FindNarrowGlyph(Char)) {
    Out.Left = N->GlyphCol1;
    Out.NonSpacing = (N->Attributes & EFI_GLYPH_NON_SPACING) != 0;
    Out.Known = true;
  } else if (const EFI_WIDE_GLYPH *W = C.FindWideGlyph(Char)) {
    Out.Left = W->GlyphCol1;
    Out.Right = W->GlyphCol2;
    Out.Width = 2 * EFI_GLYPH_WIDTH;
    Out.NonSpacing = (W->Attributes & EFI_GLYPH_NON_SPACING) != 0;
    Out.Known = true;
  }
  return Out;
}

bool IsLineBreak(CHAR16 C) { return C == u'\n' || C == u'\r' || C == 0x2028 || C == 0x2029; }

struct Colours {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = kForeground;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = kBackground;
};

// A set mask bit asks for the system colour, so the caller's colour is taken only when the bit is
// clear. A null Info gives white on black.
Colours ColoursOf(const EFI_FONT_DISPLAY_INFO *Info) {
  Colours Out;
  if (Info != nullptr) {
    if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR) == 0) {
      Out.Foreground = Info->ForegroundColor;
    }
    if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR) == 0) {
      Out.Background = Info->BackgroundColor;
    }
  }
  return Out;
}

// Whether a requested font is the system font (or the request lets any do).
bool IsSystemFont(const EFI_FONT_DISPLAY_INFO *Info) {
  if (Info == nullptr) {
    return true;
  }
  EFI_FONT_INFO_MASK Mask = Info->FontInfoMask;
  // Each property passes if the mask waives it or if it equals the system font's own, and all
  // three must pass. The name is not read when the mask waives it.
  bool Name = (Mask & (EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_ANY_FONT)) != 0 ||
              std::u16string_view(Info->FontInfo.FontName) == kSystemFontName;
  bool Size = (Mask & (EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_ANY_SIZE | EFI_FONT_INFO_RESIZE)) != 0 ||
              Info->FontInfo.FontSize == EFI_GLYPH_HEIGHT;
  bool Style = (Mask & (EFI_FONT_INFO_SYS_STYLE | EFI_FONT_INFO_ANY_STYLE | EFI_FONT_INFO_RESTYLE)) != 0 ||
               Info->FontInfo.FontStyle == EFI_HII_FONT_STYLE_NORMAL;
  return Name && Size && Style;
}

// Paints a cell into a bitmap at (X, Y), clipped to the bitmap.
void Paint(EFI_IMAGE_OUTPUT &Image, const Cell &Glyph, UINTN X, UINTN Y, const Colours &Ink, bool Transparent) {
  // Both loops stop at the image's edge, so a cell that sticks out is cut and no pixel outside the
  // bitmap is written.
  for (UINTN Row = 0; Row < EFI_GLYPH_HEIGHT && Y + Row < Image.Height; ++Row) {
    for (UINTN Column = 0; Column < Glyph.Width && X + Column < Image.Width; ++Column) {
      bool On = false;
      if (Glyph.Left != nullptr) {
        // Columns 0 to 7 come from the left half and 8 to 15 from the right. Column 10 is bit 0x80
        // >> 2 = 0x20 of the right half.
        const uint8_t *Half = Column < EFI_GLYPH_WIDTH ? Glyph.Left : Glyph.Right;
        On = (Half[Row] & (0x80 >> (Column % EFI_GLYPH_WIDTH))) != 0;
      }
      // Pixels are stored row by row: in an image 100 pixels wide, row 2 and column 5 is entry
      // 205.
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Pixel = Image.Image.Bitmap[(Y + Row) * Image.Width + X + Column];
      if (On) {
        // A set pixel is painted in either mode; a clear one keeps what the image had when
        // Transparent is set.
        Pixel = Ink.Foreground;
      } else if (!Transparent) {
        Pixel = Ink.Background;
      }
    }
  }
}

// A new pool image of Width x Height pixels, cleared to Fill.
EFI_IMAGE_OUTPUT *NewImage(Core &C, UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill) {
  // The image stores both dimensions in 16 bits, so a larger size is refused before it could be
  // cut short. Callers see null, the same as for a failed allocation.
  if (Width > 0xFFFF || Height > 0xFFFF) {
    return nullptr;
  }
  auto *Image = static_cast<EFI_IMAGE_OUTPUT *>(C.Pool(sizeof(EFI_IMAGE_OUTPUT)));
  if (Image == nullptr) {
    return nullptr;
  }
  Image->Width = static_cast<UINT16>(Width);
  Image->Height = static_cast<UINT16>(Height);
  // An empty string gives a width of 0; one pixel is allocated anyway, so the bitmap request is
  // never for zero bytes.
  size_t Pixels = std::max<size_t>(Width * Height, 1);
  Image->Image.Bitmap =
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(C.Pool(Pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (Image->Image.Bitmap == nullptr) {
    // The header was allocated first and has to be released here, or it would be lost.
    C.FreePool(Image);
    return nullptr;
  }
  std::fill(Image->Image.Bitmap, Image->Image.Bitmap + Pixels, Fill);
  return Image;
}

// Where each character goes: its row and x position (or nowhere).
struct Placement {
  // One entry exists for each character of the string, drawn or not, so that an index into the
  // string is also an index into Layout::Characters.
  size_t Row = 0;
  UINTN X = 0;
  bool Drawn = false;
  Cell Glyph;
};

struct Layout {
  std::vector<Placement> Characters;
  // Widths leave out the starting offset BltX, which Render adds when it sizes a new image.
  std::vector<UINTN> RowWidths;
  bool Unknown = false;  // some character had no glyph
};

// Lays String out in rows from BltX; with a row limit (an existing image
// and the wrap flag), a character that does not fit starts a new row.
Layout LayOut(const Core &C, std::u16string_view String, EFI_HII_OUT_FLAGS Flags, UINTN BltX,
              std::optional<UINTN> RowLimit) {
  Layout L;
  // There is a row from the start, so an empty string still measures one cell in height.
  L.RowWidths.push_back(0);
  for (size_t I = 0; I < String.size(); ++I) {
    CHAR16 Ch = String[I];
    Placement P;
    P.Row = L.RowWidths.size() - 1;
    if (IsLineBreak(Ch) && (Flags & EFI_HII_IGNORE_LINE_BREAK) == 0) {
      // CR LF is one break.
      if (Ch == u'\r' && I + 1 < String.size() && String[I + 1] == u'\n') {
        // The extra entry stands for the CR, and the one below for the LF. Without it all later
        // column positions would be off by one.
        L.Characters.push_back(P);
        ++I;
      }
      // A break belongs to the row it ends and stays undrawn.
      L.Characters.push_back(P);
      L.RowWidths.push_back(0);
      continue;
    }
    P.Glyph = CellOf(C, Ch);
    if (!P.Glyph.Known) {
      L.Unknown = true;
      if ((Flags & EFI_HII_IGNORE_IF_NO_GLYPH) != 0) {
        // A skipped character takes no width but still gets its entry, undrawn.
        L.Characters.push_back(P);
        continue;
      }
    }
    // A non-spacing character does not move the position, so the next one starts where it would
    // have started without it.
    UINTN Advance = P.Glyph.NonSpacing ? 0 : P.Glyph.Width;
    // The test for a non-empty row lets a cell wider than the limit stay where it is, where it
    // would otherwise leave an empty row behind. With BltX 0 and a limit of 20, two narrow cells
    // reach 16; a third would reach 24 and starts the next row.
    if (RowLimit && L.RowWidths.back() > 0 && BltX + L.RowWidths.back() + Advance > *RowLimit) {
      L.RowWidths.push_back(0);
      P.Row = L.RowWidths.size() - 1;
    }
    // A non-spacing character is moved back one narrow cell to lie over its predecessor: after one
    // narrow character at 0 the row is 8 wide and the mark goes to 0. At the start of a row there
    // is nothing to go back over.
    P.X = BltX + L.RowWidths.back() - (P.Glyph.NonSpacing && L.RowWidths.back() >= EFI_GLYPH_WIDTH ? EFI_GLYPH_WIDTH : 0);
    P.Drawn = true;
    L.RowWidths.back() += Advance;
    L.Characters.push_back(P);
  }
  return L;
}

// Sets *Blt only at the end, so a failure leaves the caller's pointer as it was.
EFI_STATUS Render(Core &C, EFI_HII_OUT_FLAGS Flags, std::u16string_view String, const EFI_FONT_DISPLAY_INFO *Info,
                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray,
                  UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
  if ((Flags & EFI_HII_DIRECT_TO_SCREEN) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (!IsSystemFont(Info)) {
    return EFI_UNSUPPORTED;
  }
  bool Existing = *Blt != nullptr;
  // The starting point must lie inside an existing image. For a new image the offsets only add to
  // its size.
  if (Existing && (BltX >= (*Blt)->Width || BltY >= (*Blt)->Height)) {
    return EFI_INVALID_PARAMETER;
  }
  // Only an existing image has a width to wrap at; a new one grows to its widest row.
  std::optional<UINTN> RowLimit;
  if (Existing && (Flags & EFI_HII_OUT_FLAG_WRAP) != 0) {
    RowLimit = (*Blt)->Width;
  }
  Layout L = LayOut(C, String, Flags, BltX, RowLimit);
  Colours Ink = ColoursOf(Info);
  bool Transparent = (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0;
  EFI_IMAGE_OUTPUT *Image = *Blt;
  if (!Existing) {
    // The image includes the offset in front of the text: with BltX 10 and BltY 0, "AB", a line
    // break and "C" in narrow cells give rows of 16 and 8, so 26 by 38 pixels.
    UINTN Width = BltX + *std::max_element(L.RowWidths.begin(), L.RowWidths.end());
    Image = NewImage(C, Width, BltY + L.RowWidths.size() * EFI_GLYPH_HEIGHT, Ink.Background);
    if (Image == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (Placement &P : L.Characters) {
    UINTN Y = BltY + P.Row * EFI_GLYPH_HEIGHT;
    bool FitsX = P.X + P.Glyph.Width <= Image->Width;
    bool FitsY = Y + EFI_GLYPH_HEIGHT <= Image->Height;
    // Clean clipping leaves out a cell that would be cut.
    if (!P.Drawn || Y >= Image->Height || P.X >= Image->Width ||
        (!FitsX && (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X) != 0) ||
        (!FitsY && (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y) != 0)) {
      // Clearing the flag makes the column report below give this character no position. A cell
      // that is only partly outside, without the clean flags, is still painted and cut at the
      // edge.
      P.Drawn = false;
      continue;
    }
    Paint(*Image, P.Glyph, P.X, Y, Ink, Transparent);
  }
  if (RowInfoArray != nullptr) {
    size_t Rows = L.RowWidths.size();
    auto *RowInfo = static_cast<EFI_HII_ROW_INFO *>(C.Pool(Rows * sizeof(EFI_HII_ROW_INFO)));
    if (RowInfo == nullptr) {
      // Only an image made by this call is released, and its bitmap first, because the pointer to
      // it is inside the image. A caller's image stays, with the text already painted.
      if (!Existing) {
        C.FreePool(Image->Image.Bitmap);
        C.FreePool(Image);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    for (size_t R = 0; R < Rows; ++R) {
      RowInfo[R] = {BltY + R * EFI_GLYPH_HEIGHT, EFI_GLYPH_HEIGHT, L.RowWidths[R], kBaseline};
    }
    *RowInfoArray = RowInfo;
    if (RowInfoArraySize != nullptr) {
      *RowInfoArraySize = Rows;
    }
  } else if (RowInfoArraySize != nullptr) {
    *RowInfoArraySize = L.RowWidths.size();
  }
  if (ColumnInfoArray != nullptr) {
    // The array has no size argument: the caller must provide an entry for every character of the
    // string, line breaks included. Undrawn characters get the largest UINTN.
    for (size_t I = 0; I < L.Characters.size(); ++I) {
      ColumnInfoArray[I] = L.Characters[I].Drawn ? L.Characters[I].X : static_cast<UINTN>(-1);
    }
  }
  *Blt = Image;
  // The warning still comes with a finished image, in which unknown characters are blank cells. If
  // the caller asked to ignore them, the result is plain success.
  return L.Unknown && (Flags & EFI_HII_IGNORE_IF_NO_GLYPH) == 0 ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI StringToImage(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, CONST EFI_STRING String,
                                CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                UINTN *ColumnInfoArray) {
  if (This == nullptr || String == nullptr || Blt == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Render(OwnerOf(This), Flags, String, StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize,
                ColumnInfoArray);
}

EFI_STATUS EFIAPI StringIdToImage(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                  EFI_HII_HANDLE PackageListHandle, EFI_STRING_ID StringId, CONST CHAR8 *Language,
                                  CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                  UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                  UINTN *ColumnInfoArray) {
  if (This == nullptr || Blt == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  PackageList *L = C.Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Without a language the list's first language is used.
  const StringPackage *Strings = nullptr;
  for (const Package &P : L->Packages) {
    // The search ends at the first package in the language. If that package lacks the id, the
    // result is EFI_NOT_FOUND, and no other language is tried.
    if (P.Strings && (Language == nullptr || SameLanguage(P.Strings->PrimaryLanguage(), Language))) {
      Strings = P.Strings.get();
      break;
    }
  }
  std::optional<StringText> Text;
  if (Strings != nullptr) {
    Text = Strings->Get(StringId);
  }
  if (!Text) {
    return EFI_NOT_FOUND;
  }
  return Render(C, Flags, Text->Text, StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize, ColumnInfoArray);
}

EFI_STATUS EFIAPI GetGlyph(CONST EFI_HII_FONT_PROTOCOL *This, CHAR16 Char, CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                           EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline) {
  // This call makes a new image each time, so *Blt must be null on entry.
  if (This == nullptr || Blt == nullptr || *Blt != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  if (!IsSystemFont(StringInfo)) {
    return EFI_NOT_FOUND;
  }
  // An unknown character is drawn as the replacement character, or blank.
  Cell Glyph = CellOf(C, Char);
  // Remembered before the cell is replaced, so the caller still gets the warning when the
  // replacement character was drawn.
  bool Known = Glyph.Known;
  if (!Known) {
    Glyph = CellOf(C, 0xFFFD);
  }
  Colours Ink = ColoursOf(StringInfo);
  EFI_IMAGE_OUTPUT *Image = NewImage(C, Glyph.Width, EFI_GLYPH_HEIGHT, Ink.Background);
  if (Image == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Paint(*Image, Glyph, 0, 0, Ink, false);
  *Blt = Image;
  if (Baseline != nullptr) {
    *Baseline = kBaseline;
  }
  return Known ? EFI_SUCCESS : EFI_WARN_UNKNOWN_GLYPH;
}

EFI_STATUS EFIAPI GetFontInfo(CONST EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                              CONST EFI_FONT_DISPLAY_INFO *StringInfoIn, EFI_FONT_DISPLAY_INFO **StringInfoOut,
                              CONST EFI_STRING String) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  // There is one font: a search that starts after it finds nothing.
  if ((FontHandle != nullptr && *FontHandle != nullptr) || !IsSystemFont(StringInfoIn)) {
    return EFI_NOT_FOUND;
  }
  if (String != nullptr) {
    for (const CHAR16 *P = String; *P != 0; ++P) {
      // One character without a glyph is enough for the font not to count as a match for the
      // string.
      if (!CellOf(C, *P).Known) {
        return EFI_NOT_FOUND;
      }
    }
  }
  if (StringInfoOut != nullptr) {
    // The font name is written at the end of the structure, so its bytes are added: 7 letters and
    // the terminator, 16 bytes.
    size_t Size = sizeof(EFI_FONT_DISPLAY_INFO) + sizeof(kSystemFontName);
    auto *Out = static_cast<EFI_FONT_DISPLAY_INFO *>(C.Pool(Size));
    if (Out == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memset(Out, 0, Size);
    Colours Ink = ColoursOf(StringInfoIn);
    Out->ForegroundColor = Ink.Foreground;
    Out->BackgroundColor = Ink.Background;
    Out->FontInfoMask = StringInfoIn != nullptr ? StringInfoIn->FontInfoMask : 0;
    Out->FontInfo.FontStyle = EFI_HII_FONT_STYLE_NORMAL;
    Out->FontInfo.FontSize = EFI_GLYPH_HEIGHT;
    std::memcpy(Out->FontInfo.FontName, kSystemFontName, sizeof(kSystemFontName));
    *StringInfoOut = Out;
  }
  // The handle is the address of a Core member and so not null; passing it back in continues the
  // search after the only font and ends it.
  if (FontHandle != nullptr) {
    *FontHandle = &C.Font;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The narrow glyphs follow the package header directly. The first match in list order wins, and
// the result points into the package, so it is good only as long as that package is stored.
const EFI_NARROW_GLYPH *Core::FindNarrowGlyph(CHAR16 Char) const {
  for (const auto &L : Lists) {
    for (const Package &P : L->Packages) {
      if (P.Type != EFI_HII_PACKAGE_SIMPLE_FONTS) {
        continue;
      }
      auto *H = reinterpret_cast<const EFI_HII_SIMPLE_FONT_PACKAGE_HDR *>(P.View().data());
      auto *Glyphs = reinterpret_cast<const EFI_NARROW_GLYPH *>(H + 1);
      for (UINT16 I = 0; I < H->NumberOfNarrowGlyphs; ++I) {
        if (Glyphs[I].UnicodeWeight == Char) {
          return &Glyphs[I];
        }
      }
    }
  }
  return nullptr;
}

const EFI_WIDE_GLYPH *Core::FindWideGlyph(CHAR16 Char) const {
  for (const auto &L : Lists) {
    for (const Package &P : L->Packages) {
      if (P.Type != EFI_HII_PACKAGE_SIMPLE_FONTS) {
        continue;
      }
      auto *H = reinterpret_cast<const EFI_HII_SIMPLE_FONT_PACKAGE_HDR *>(P.View().data());
      // The wide glyphs start where the narrow ones end, so the narrow count must be stepped over
      // even when only wide glyphs are wanted.
      auto *Glyphs = reinterpret_cast<const EFI_WIDE_GLYPH *>(reinterpret_cast<const EFI_NARROW_GLYPH *>(H + 1) +
                                                              H->NumberOfNarrowGlyphs);
      for (UINT16 I = 0; I < H->NumberOfWideGlyphs; ++I) {
        if (Glyphs[I].UnicodeWeight == Char) {
          return &Glyphs[I];
        }
      }
    }
  }
  return nullptr;
}

// As with the database protocol, the functions are matched to members by position.
EFI_HII_FONT_PROTOCOL MakeFontProtocol() { return {StringToImage, StringIdToImage, GetGlyph, GetFontInfo}; }

}  // namespace host::hii
