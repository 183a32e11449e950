// String packages as the database keeps them: every block kind read back by
// id, edits that rewrite only the block they touch (checked against
// hand-built bytes), SCSU text, and malformed packages refused.
#include "../StringPackage.h"
#include "HiiFixture.h"

namespace host::hii::test {
namespace {

// Blocks, written out by hand.
ByteVector Ucs2(std::u16string_view Text) { return Bytes().U8(EFI_HII_SIBT_STRING_UCS2).Ucs2(Text); }
// The font byte is the id given by a FontBlock in the same package.
ByteVector Ucs2Font(uint8_t Font, std::u16string_view Text) {
  return Bytes().U8(EFI_HII_SIBT_STRING_UCS2_FONT).U8(Font).Ucs2(Text);
}
// A run is one block with a 16-bit count, but every text in it takes an id of its own.
ByteVector Ucs2s(std::initializer_list<std::u16string_view> Texts) {
  Bytes B;
  B.U8(EFI_HII_SIBT_STRINGS_UCS2).U16(static_cast<unsigned>(Texts.size()));
  for (auto T : Texts) {
    B.Ucs2(T);
  }
  return B;
}
// Plain ASCII is already valid SCSU, so the text goes in byte for byte.
ByteVector Scsu(std::string_view Text) { return Bytes().U8(EFI_HII_SIBT_STRING_SCSU).Ascii(Text); }
// A negative Font means no font and picks the block type without a font byte; otherwise that byte
// comes before the count.
ByteVector Scsus(std::initializer_list<std::string_view> Texts, int Font = -1) {
  Bytes B;
  if (Font >= 0) {
    B.U8(EFI_HII_SIBT_STRINGS_SCSU_FONT).U8(Font);
  } else {
    B.U8(EFI_HII_SIBT_STRINGS_SCSU);
  }
  B.U16(static_cast<unsigned>(Texts.size()));
  for (auto T : Texts) {
    B.Ascii(T);
  }
  return B;
}
// The block takes a new id of its own and repeats the text of string Id.
ByteVector Duplicate(uint16_t Id) { return Bytes().U8(EFI_HII_SIBT_DUPLICATE).U16(Id); }
// A skip block uses up Count ids without giving them text. Skip2 does the same with a 16-bit
// count.
ByteVector Skip1(uint8_t Count) { return Bytes().U8(EFI_HII_SIBT_SKIP1).U8(Count); }
ByteVector Skip2(uint16_t Count) { return Bytes().U8(EFI_HII_SIBT_SKIP2).U16(Count); }
ByteVector FontBlock(uint8_t Id, uint16_t Size, uint32_t Style, std::u16string_view Name) {
  Bytes Body;
  Body.U8(Id).U16(Size).U32(Style).Ucs2(Name);
  // The block's length includes its own 4 header bytes: for u"fixed" the body is 1 + 2 + 4 + 12 =
  // 19 bytes and the length 23. A font block takes no string id.
  return Bytes().U8(EFI_HII_SIBT_EXT2).U8(EFI_HII_SIBT_FONT).U16(static_cast<unsigned>(4 + Body.Out.size())).Raw(Body);
}
// Kept apart from the block helpers, so that a test can leave the end block out.
const ByteVector kEnd = {EFI_HII_SIBT_END};

ByteVector Join(std::initializer_list<ByteVector> Parts) {
  Bytes B;
  for (const ByteVector &P : Parts) {
    B.Raw(P);
  }
  return B;
}

// The string package that an exported single-package list holds.
ByteVector OnlyPackage(const ByteVector &Exported) { return ByteVector(Exported.begin() + 20, Exported.end() - 4); }

using StringPackages = HiiTest;

TEST_F(StringPackages, EveryBlockKindReadsBackByItsIds) {
  // Ids count from 1 across all blocks, and the font block takes none. The extended block of type
  // 0x77 is passed over by its length of 5, which covers its three header bytes and two data
  // bytes, so Skip2 still starts at 9. In the last string 0xE9 is a Latin-1 character and 0x0E
  // quotes the two bytes after it as U+20AC.
  ByteVector Blocks = Join({FontBlock(1, 19, EFI_HII_FONT_STYLE_BOLD, u"fixed"),
                            Skip1(1),                                     // 1
                            Ucs2(u"one"),                                 // 2
                            Ucs2s({u"two", u"three"}),                    // 3, 4
                            Scsu("four"),                                 // 5
                            Scsus({"five", "six"}, 1),                    // 6, 7
                            Duplicate(4),                                 // 8
                            Bytes().U8(EFI_HII_SIBT_EXT1).U8(0x77).U8(5).U16(0xBEEF),  // no id
                            Skip2(2),                                     // 9, 10
                            Ucs2Font(1, u"seven"),                        // 11
                            Bytes().U8(EFI_HII_SIBT_STRING_SCSU).U8('c').U8('a').U8('f').U8(0xE9)
                                .U8(0x0E).U8(0x20).U8(0xAC).U8(0),        // 12: "café€"
                            kEnd});
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Blocks)}));
  ASSERT_NE(nullptr, H);
  // Skipped ids miss just like ids past the end; 13 is the first one after the last string.
  struct Case {
    uint16_t Id;
    const char16_t *Text;  // nullptr: not there
  } Cases[] = {{1, nullptr},       {2, u"one"},  {3, u"two"},   {4, u"three"},  {5, u"four"},
               {6, u"five"},       {7, u"six"},  {8, u"three"}, {9, nullptr},   {10, nullptr},
               {11, u"seven"},     {12, u"caf\u00e9\u20ac"},   {13, nullptr},  {0xFFFF, nullptr}};
  for (const Case &C : Cases) {
    EFI_STATUS Status;
    std::u16string Text = Get(H, C.Id, "en-US", &Status);
    if (C.Text == nullptr) {
      EXPECT_EQ(EFI_NOT_FOUND, Status) << C.Id;
    } else {
      EXPECT_EQ(EFI_SUCCESS, Status) << C.Id;
      EXPECT_EQ(std::u16string(C.Text), Text) << C.Id;
    }
  }
  // The font a string starts in comes back with it.
  EFI_FONT_INFO *Info = nullptr;
  CHAR16 Buffer[16];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(EFI_SUCCESS, Str->GetString(Str, "en-US", H, 11, Buffer, &Size, &Info));
  // Stops here if no font came back, since the lines below read through Info.
  ASSERT_NE(nullptr, Info);
  EXPECT_EQ(19, Info->FontSize);
  EXPECT_EQ(EFI_HII_FONT_STYLE_BOLD, Info->FontStyle);
  EXPECT_EQ(std::u16string(u"fixed"), Info->FontName);
  // GetString allocated the font information, and the caller has to free it.
  Free(Info);
  Size = sizeof(Buffer);
  // Info still holds the freed pointer here, so the null check below shows that the call clears it
  // for a string without a font.
  ASSERT_EQ(EFI_SUCCESS, Str->GetString(Str, "en-US", H, 2, Buffer, &Size, &Info));
  EXPECT_EQ(nullptr, Info);
  // An unchanged package exports exactly as it came.
  EXPECT_EQ(StringPackageBytes("en-US", Blocks), OnlyPackage(Export(H)));
}

TEST_F(StringPackages, SetStringRewritesOnlyTheBlockOfThatString) {
  // New text is stored as UCS-2, so a UCS-2 run is edited in place while an SCSU run has to be
  // split. Changing id 2 of {"a", "b", "c"} leaves "a" and "c" as single blocks around the new
  // one; changing id 1 leaves "b" and "c" as a run of two. Either way the ids of the neighbours
  // stay the same. A duplicate turns into a string of its own, and the one it repeated keeps its
  // text.
  struct Case {
    const char *What;
    ByteVector Before;
    uint16_t Id;
    ByteVector After;  // empty: EFI_NOT_FOUND and nothing changes
  } Cases[] = {
      {"single UCS-2 string", Join({Ucs2(u"a"), Ucs2(u"b"), kEnd}), 2, Join({Ucs2(u"a"), Ucs2(u"New"), kEnd})},
      {"inside a UCS-2 run", Join({Ucs2s({u"a", u"b", u"c"}), kEnd}), 2, Join({Ucs2s({u"a", u"New", u"c"}), kEnd})},
      {"keeps its font", Join({FontBlock(3, 8, 0, u"f"), Ucs2Font(3, u"a"), kEnd}), 1,
       Join({FontBlock(3, 8, 0, u"f"), Ucs2Font(3, u"New"), kEnd})},
      {"inside an SCSU run", Join({Scsus({"a", "b", "c"}), kEnd}), 2,
       Join({Scsu("a"), Ucs2(u"New"), Scsu("c"), kEnd})},
      {"first of an SCSU run", Join({Scsus({"a", "b", "c"}), kEnd}), 1, Join({Ucs2(u"New"), Scsus({"b", "c"}), kEnd})},
      {"a duplicate", Join({Ucs2(u"a"), Duplicate(1), kEnd}), 2, Join({Ucs2(u"a"), Ucs2(u"New"), kEnd})},
      {"a skipped id", Join({Skip1(2), Ucs2(u"a"), kEnd}), 2, {}},
      {"past the last id", Join({Ucs2(u"a"), kEnd}), 2, {}},
  };
  for (const Case &C : Cases) {
    EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", C.Before)}));
    ASSERT_NE(nullptr, H) << C.What;
    // Read first, so that what a lookup learnt of the blocks before the
    // change must not outlive it.
    const std::u16string Old = Get(H, C.Id, "en-US");
    // The font argument is null, which leaves a string's existing font alone, as the "keeps its
    // font" case expects.
    EFI_STATUS Status = Str->SetString(Str, H, C.Id, "en-US", const_cast<CHAR16 *>(u"New"), nullptr);
    // Empty can stand for refusal because every real block stream here has at least its end block.
    if (C.After.empty()) {
      EXPECT_EQ(EFI_NOT_FOUND, Status) << C.What;
      EXPECT_EQ(StringPackageBytes("en-US", C.Before), OnlyPackage(Export(H))) << C.What;
      EXPECT_EQ(Old, Get(H, C.Id, "en-US")) << C.What;
    } else {
      EXPECT_EQ(EFI_SUCCESS, Status) << C.What;
      EXPECT_EQ(StringPackageBytes("en-US", C.After), OnlyPackage(Export(H))) << C.What;
      EXPECT_EQ(u"New", Get(H, C.Id, "en-US")) << C.What;
    }
    // All cases use the same list GUID, so each list is removed before the next is added.
    EXPECT_EQ(EFI_SUCCESS, Db->RemovePackageList(Db, H));
  }
}

TEST_F(StringPackages, ANewFontGetsAFontBlockAheadOfTheStrings) {
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Ucs2(u"a"), kEnd}))}));
  // EFI_FONT_INFO ends in a name of variable length, so it is laid over a larger buffer: 4 bytes
  // of style, 2 of size and 10 for u"mono" with its terminator make 16 of the 32.
  alignas(EFI_FONT_INFO) uint8_t Storage[32] = {};
  auto *Font = reinterpret_cast<EFI_FONT_INFO *>(Storage);
  Font->FontSize = 16;
  Font->FontStyle = EFI_HII_FONT_STYLE_ITALIC;
  std::memcpy(Font->FontName, u"mono", sizeof(u"mono"));
  // Read before the edit, because the font block put in front moves string 1 and a remembered
  // position would then be wrong.
  EXPECT_EQ(u"a", Get(H, 1, "en-US"));
  ASSERT_EQ(EFI_SUCCESS, Str->SetString(Str, H, 1, "en-US", const_cast<CHAR16 *>(u"b"), Font));
  EXPECT_EQ(u"b", Get(H, 1, "en-US"));
  EFI_STRING_ID Id = 0;
  // The font is the same as before, so its block is reused and no second one is added.
  ASSERT_EQ(EFI_SUCCESS, Str->NewString(Str, H, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"c"), Font));
  EXPECT_EQ(2, Id);
  EXPECT_EQ(u"c", Get(H, 2, "en-US"));
  // One font block with id 1 serves both strings. String 1 was plain UCS-2 and becomes a block
  // with a font byte.
  ByteVector Expected = Join({FontBlock(1, 16, EFI_HII_FONT_STYLE_ITALIC, u"mono"), Ucs2Font(1, u"b"),
                              Ucs2Font(1, u"c"), kEnd});
  EXPECT_EQ(StringPackageBytes("en-US", Expected), OnlyPackage(Export(H)));
}

// Strings are measured several characters at a time (32, then 8, then one):
// every length at every place in the package reads back whole, characters
// with a zero byte end nothing, and a string whose end is missing is refused
// at any length.
TEST_F(StringPackages, StringsOfEveryLengthAndPlaceReadBack) {
  // Each character has a zero byte in its low or high half, but none is zero as a whole. U+0041
  // followed by U+0100 is stored as 41 00 00 01: two zero bytes in a row that belong to different
  // characters and must not be taken for a terminator.
  constexpr char16_t kMix[] = {u'A', u'\u0100', u'\u8000', u'\uFF00', u'\u00FF', u'\u0001'};
  // Pad lengthens the string in front by single bytes, so the text starts at eight successive
  // offsets, odd ones among them.
  for (size_t Pad = 0; Pad < 8; Pad++) {
    // The longest text, 79 characters, is 2 * 32 + 8 + 7, so it has room for every step size.
    for (size_t Length = 0; Length < 80; Length++) {
      std::u16string Text;
      for (size_t Index = 0; Index < Length; Index++) {
        // Adding Pad also rotates the mix, so the character that starts the text varies with its
        // place.
        Text.push_back(kMix[(Index + Pad) % std::size(kMix)]);
      }
      // Even with Pad 0 this is an empty string that takes id 1, so the text under test is id 2
      // throughout.
      const ByteVector Before = Scsu(std::string(Pad, 'x'));
      EFI_HII_HANDLE Handle = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Before, Ucs2(Text), kEnd}))}));
      ASSERT_NE(nullptr, Handle) << Pad << " " << Length;
      EXPECT_EQ(Text, Get(Handle, 2, "en-US")) << Pad << " " << Length;
      EXPECT_EQ(EFI_SUCCESS, Db->RemovePackageList(Db, Handle));
      // Without its terminator (and with an odd byte after it) the string
      // runs into the end of the package.
      Bytes Open;
      Open.U8(EFI_HII_SIBT_STRING_UCS2);
      for (char16_t C : Text) {
        Open.U16(C);
      }
      // One zero byte is only half a UCS-2 terminator, and no end block follows it.
      Open.U8(0);
      EFI_STATUS Status;
      EXPECT_EQ(nullptr, Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Before, Open.Out}))}), nullptr,
                             &Status))
          << Pad << " " << Length;
      EXPECT_EQ(EFI_INVALID_PARAMETER, Status);
    }
  }
}

TEST_F(StringPackages, MalformedPackagesAreRefused) {
  // Well formed by itself; the "no end package" row uses it so that the missing end package is the
  // only thing wrong.
  ByteVector Good = StringPackageBytes("en-US", Join({Ucs2(u"a"), kEnd}));
  // The string rows each break one rule of the block stream. A block length of 0 would keep a walk
  // on the same block, and 200 leads beyond the package. Skip2(0xFFFF) uses ids 1 to 0xFFFF, so
  // the string after it would need 0x10000, which a 16-bit id cannot hold.
  struct Case {
    const char *What;
    // Some rows write the list by hand to get its lengths wrong. The header is 20 bytes (a 16-byte
    // GUID and a 4-byte length), so a list length of 19 is too short. In a list of 28 bytes a
    // package of 0x40 runs past the end, and one of length 0 never leads on to the next. The form
    // opcode claims 6 bytes where the package has 4.
    ByteVector List;
  } Cases[] = {
      {"extended block of length 0", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Bytes().U8(EFI_HII_SIBT_EXT1).U8(1).U8(0), kEnd}))})},
      {"extended block past the package", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Bytes().U8(EFI_HII_SIBT_EXT2).U8(1).U16(200), kEnd}))})},
      {"unterminated string", ListBytes(kListGuid, {StringPackageBytes("en-US", Bytes().U8(EFI_HII_SIBT_STRING_UCS2).U16('a'))})},
      {"no end block", ListBytes(kListGuid, {StringPackageBytes("en-US", Ucs2(u"a"))})},
      {"unknown block type", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Bytes().U8(0x50), kEnd}))})},
      {"ids past 0xFFFF", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Skip2(0xFFFF), Ucs2(u"a"), kEnd}))})},
      {"reserved SCSU tag", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Bytes().U8(EFI_HII_SIBT_STRING_SCSU).U8(0x0C).U8(0), kEnd}))})},
      {"truncated SCSU quote", ListBytes(kListGuid, {StringPackageBytes("en-US", Join({Bytes().U8(EFI_HII_SIBT_STRING_SCSU).U8(0x0E).U8(0x20).U8(0), kEnd}))})},
      {"zero-length package", Bytes().Guid(kListGuid).U32(28).U32(0).U32(0x0DF000004u)},
      {"package past the list", Bytes().Guid(kListGuid).U32(28).U8(0x40).U8(0).U8(0).U8(EFI_HII_PACKAGE_STRINGS).U32(0xDF000004u)},
      {"no end package", Bytes().Guid(kListGuid).U32(static_cast<uint32_t>(20 + Good.size())).Raw(Good)},
      {"forms package with a zero-length opcode", ListBytes(kListGuid, {PackageBytes(EFI_HII_PACKAGE_FORMS, {EFI_IFR_END_OP, 0})})},
      {"forms opcode past the package", ListBytes(kListGuid, {PackageBytes(EFI_HII_PACKAGE_FORMS, {EFI_IFR_FORM_OP, 6, 1, 0})})},
      {"list shorter than its header", Bytes().Guid(kListGuid).U32(19)},
  };
  for (const Case &C : Cases) {
    EFI_STATUS Status;
    EXPECT_EQ(nullptr, Add(C.List, nullptr, &Status)) << C.What;
    EXPECT_EQ(EFI_INVALID_PARAMETER, Status) << C.What;
  }
  // With no room given, a single registered list would answer EFI_BUFFER_TOO_SMALL. EFI_NOT_FOUND
  // shows that the refused lists left nothing in the database.
  UINTN Length = 0;
  EXPECT_EQ(EFI_NOT_FOUND, Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, nullptr));
}

// Calls the decoder directly, so no database or fixture is needed.
TEST(ScsuText, WindowsQuotesAndUnicodeMode) {
  // A byte from 0x80 up is an offset into the current window. Window 2 starts at 0x0400, so 0x90
  // gives 0x0410. Tag 0x18 with 0x02 moves window 0 to 2 * 0x80 = 0x0100, so 0x81 gives 0x0101. A
  // quoted byte below 0x80 uses the static window instead: 0x2000 + 0x14 = 0x2014. In Unicode mode
  // bytes pair up until 0xE0 returns to window 0. The extended window starts at 0x10000, so its
  // character takes two UTF-16 units.
  struct Case {
    const char *What;
    // Holds only the text, without the zero byte that ends a string inside a package.
    ByteVector In;
    const char16_t *Out;  // nullptr: malformed
  } Cases[] = {
      {"ASCII and controls", {'a', '\t', 'b', '\n'}, u"a\tb\n"},
      {"window 0 is Latin-1", {0xE9, 0xFF}, u"\u00e9\u00ff"},
      {"select window 2 (Cyrillic)", {0x12, 0x90}, u"\u0410"},
      {"define window 0 at 0x0100", {0x18, 0x02, 0x81}, u"\u0101"},
      {"quote from static window 4", {0x05, 0x14}, u"\u2014"},
      {"quote one UCS-2 character", {0x0E, 0x4E, 0x2D, 'x'}, u"\u4e2dx"},
      {"Unicode mode and back", {0x0F, 0x4E, 0x2D, 0x00, 0x41, 0xE0, 'b'}, u"\u4e2dAb"},
      {"extended window: a supplementary character", {0x0B, 0x00, 0x00, 0x80}, u"\U00010000"},
      {"reserved window offset", {0x18, 0x00, 'a'}, nullptr},
      {"unfinished Unicode character", {0x0F, 0x4E}, nullptr},
      {"reserved tag", {0x0C}, nullptr},
  };
  for (const Case &C : Cases) {
    std::u16string Text;
    bool Ok = DecodeScsu(C.In, &Text);
    EXPECT_EQ(C.Out != nullptr, Ok) << C.What;
    // After a failed decode only the result is checked; what Text then holds is left open.
    if (C.Out != nullptr) {
      EXPECT_EQ(std::u16string(C.Out), Text) << C.What;
    }
  }
}

}  // namespace
}  // namespace host::hii::test
