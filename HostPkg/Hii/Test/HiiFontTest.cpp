// The HII font over simple-font glyphs: one glyph drawn, and what a string's
// rows measure with line breaks, wrapping and unknown characters.
#include "HiiFixture.h"

namespace host::hii::test {
namespace {

// A narrow glyph whose row R has the bits Row(R); a wide glyph likewise.
ByteVector Narrow(char16_t C, uint8_t Bits) {
  Bytes B;
  B.U16(C).U8(0);
  // Only the top row gets Bits. The other rows stay blank, so a pixel drawn in the wrong row is
  // noticed.
  for (int R = 0; R < EFI_GLYPH_HEIGHT; ++R) {
    B.U8(R == 0 ? Bits : 0);
  }
  return B;
}
ByteVector Wide(char16_t C) {
  Bytes B;
  B.U16(C).U8(EFI_GLYPH_WIDE);
  // The rows of the left half come first, then those of the right half. Index EFI_GLYPH_HEIGHT is
  // therefore the top row of the right half, whose bit 0 is the pixel in column 8 + 7 = 15.
  for (int R = 0; R < 2 * EFI_GLYPH_HEIGHT; ++R) {
    B.U8(R == EFI_GLYPH_HEIGHT ? 0x01 : 0);  // the right half's top right pixel
  }
  // Three padding bytes complete the wide glyph record. Without them anything after it would be
  // read from the wrong place.
  return B.U8(0).U8(0).U8(0);
}

class Fonts : public HiiTest {
 protected:
  Fonts() {
    // The two counts are 2 narrow glyphs and 1 wide one, and the glyphs must follow in that order.
    // Z is left out, which makes it the unknown character in the tests below.
    Add(ListBytes(kListGuid, {PackageBytes(EFI_HII_PACKAGE_SIMPLE_FONTS,
                                           Bytes().U16(2).U16(1).Raw(Narrow(u'A', 0x81)).Raw(Narrow(u'B', 0xFF)).Raw(Wide(u'\u4e2d')))}));
  }
  // Lays a string out into a new image; the row widths.
  std::vector<UINTN> Rows(std::u16string Text, EFI_HII_OUT_FLAGS Flags, EFI_STATUS Expected = EFI_SUCCESS) {
    // A null image asks the service to allocate one, which also leaves the caller to free both the
    // image and its bitmap.
    EFI_IMAGE_OUTPUT *Blt = nullptr;
    EFI_HII_ROW_INFO *Info = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Expected, Font->StringToImage(Font, Flags, Text.data(), nullptr, &Blt, 0, 0, &Info, &Count, nullptr));
    std::vector<UINTN> Widths;
    for (UINTN I = 0; I < Count; ++I) {
      Widths.push_back(Info[I].LineWidth);
      EXPECT_EQ(I * EFI_GLYPH_HEIGHT, Info[I].LineY);
    }
    if (Blt != nullptr) {
      EXPECT_EQ(Count * EFI_GLYPH_HEIGHT, Blt->Height);
      // The bitmap goes first because its pointer is stored in the image structure.
      Free(Blt->Image.Bitmap);
      Free(Blt);
    }
    if (Info != nullptr) {
      Free(Info);
    }
    return Widths;
  }
};

TEST_F(Fonts, AGlyphIsDrawnInItsCell) {
  EFI_IMAGE_OUTPUT *Blt = nullptr;
  UINTN Baseline = 0;
  ASSERT_EQ(EFI_SUCCESS, Font->GetGlyph(Font, u'A', nullptr, &Blt, &Baseline));
  ASSERT_EQ(EFI_GLYPH_WIDTH, Blt->Width);
  ASSERT_EQ(EFI_GLYPH_HEIGHT, Blt->Height);
  EXPECT_EQ(0xFF, Blt->Image.Bitmap[0].Red);   // bit 7: the leftmost pixel
  EXPECT_EQ(0x00, Blt->Image.Bitmap[1].Red);
  EXPECT_EQ(0xFF, Blt->Image.Bitmap[7].Red);   // bit 0
  EXPECT_EQ(0x00, Blt->Image.Bitmap[8].Red);   // the second row is empty
  Free(Blt->Image.Bitmap);
  Free(Blt);

  Blt = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Font->GetGlyph(Font, u'\u4e2d', nullptr, &Blt, nullptr));
  EXPECT_EQ(2 * EFI_GLYPH_WIDTH, Blt->Width);
  EXPECT_EQ(0xFF, Blt->Image.Bitmap[15].Red);
  Free(Blt->Image.Bitmap);
  Free(Blt);

  Blt = nullptr;
  // The status is only a warning: an image is still returned and has to be freed like the others.
  EXPECT_EQ(EFI_WARN_UNKNOWN_GLYPH, Font->GetGlyph(Font, u'Z', nullptr, &Blt, nullptr));
  ASSERT_NE(nullptr, Blt);
  Free(Blt->Image.Bitmap);
  Free(Blt);
  EFI_IMAGE_OUTPUT Existing{};
  // GetGlyph always allocates its image, so an output pointer that is not null on entry is
  // refused.
  Blt = &Existing;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Font->GetGlyph(Font, u'A', nullptr, &Blt, nullptr));
}

TEST_F(Fonts, StringRowsMeasureTheirCells) {
  using Widths = std::vector<UINTN>;
  EXPECT_EQ((Widths{16, 16}), Rows(u"AB\n\u4e2d", 0));
  // "\r\n" counts as one break. The "\n" after it ends an empty row, which still appears with
  // width 0.
  EXPECT_EQ((Widths{8, 0, 8}), Rows(u"A\r\n\nB", 0));
  // With breaks ignored, the newline is an ordinary character without a glyph and takes a narrow
  // cell: 3 * 8 = 24.
  EXPECT_EQ((Widths{24}), Rows(u"A\nB", EFI_HII_IGNORE_LINE_BREAK, EFI_WARN_UNKNOWN_GLYPH));
  EXPECT_EQ((Widths{24}), Rows(u"AZB", 0, EFI_WARN_UNKNOWN_GLYPH));
  // With this flag the unknown character takes no cell, leaving 2 * 8 = 16, and there is no
  // warning.
  EXPECT_EQ((Widths{16}), Rows(u"AZB", EFI_HII_IGNORE_IF_NO_GLYPH));
}

TEST_F(Fonts, WrappingIntoAnImageStartsANewRowForACellThatDoesNotFit) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels(20 * 40);
  EFI_IMAGE_OUTPUT Image{20, 40, {Pixels.data()}};
  EFI_IMAGE_OUTPUT *Blt = &Image;
  EFI_HII_ROW_INFO *Info = nullptr;
  UINTN Count = 0;
  UINTN Columns[4];
  ASSERT_EQ(EFI_SUCCESS, Font->StringToImage(Font, EFI_HII_OUT_FLAG_WRAP | EFI_HII_OUT_FLAG_CLIP_CLEAN_Y, const_cast<CHAR16 *>(u"ABA\u4e2d"), nullptr,
                                             &Blt, 0, 0, &Info, &Count, Columns));
  // The image is 20 pixels wide. A and B use 16, and a third narrow cell would reach 24, so it
  // starts row two. The wide glyph would again end at 8 + 16 = 24 and moves to row three.
  ASSERT_EQ(3u, Count);
  EXPECT_EQ(16u, Info[0].LineWidth);
  EXPECT_EQ(8u, Info[1].LineWidth);
  EXPECT_EQ(16u, Info[2].LineWidth);
  EXPECT_EQ(&Image, Blt);
  // Row three would end at 3 * 19 = 57, below the image height of 40, so its character is not
  // drawn and gets -1. The row is still counted and measured.
  EXPECT_EQ((std::vector<UINTN>{0, 8, 0, static_cast<UINTN>(-1)}), std::vector<UINTN>(Columns, Columns + 4));
  // Only the row information was allocated here, since the image and its pixels belong to the
  // test.
  Free(Info);
}

TEST_F(Fonts, FontInfoDescribesTheSystemFont) {
  EFI_FONT_DISPLAY_INFO *Info = nullptr;
  EFI_FONT_HANDLE Handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Font->GetFontInfo(Font, &Handle, nullptr, &Info, const_cast<CHAR16 *>(u"AB")));
  EXPECT_EQ(EFI_GLYPH_HEIGHT, Info->FontInfo.FontSize);
  Free(Info);
  // Handle now stands at the font found above, so this call continues the search from there.
  EXPECT_EQ(EFI_NOT_FOUND, Font->GetFontInfo(Font, &Handle, nullptr, nullptr, nullptr));  // no second font
  Handle = nullptr;
  // A font must have every character of the string, and Z has no glyph.
  EXPECT_EQ(EFI_NOT_FOUND, Font->GetFontInfo(Font, &Handle, nullptr, nullptr, const_cast<CHAR16 *>(u"AZ")));
}

}  // namespace
}  // namespace host::hii::test
