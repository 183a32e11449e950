// The configuration database's parts: what PcdTool writes, read back by the
// tests' own reader, and the firmware's reader (PcdDatabaseLib) on the same
// bytes: SKU selection, the size list, the ex-token map, names, and parts
// that must be refused.
#include "PcdImage.h"
#include "PcdReader.h"

#include <HostAssertReports.h>
#include <HostMachineTest.h>
#include <Library/PcdDatabaseLib.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using pcdtool::Bytes;

// The tests address tokens by their zero-based index within a part, so the order of these lines
// matters. The PEI part runs Flag 0, Word 1, Zero 2, Text 3, Skus 4, Number 5, Setup 6, Label 7,
// Vpd 8, ExOne 9, ExTwo 10; the DXE part runs Later 0, ExDxe 1. A further PEI line also shifts the
// system-wide numbers of the DXE tokens.
const char kDescription[] = R"(
space gA 11111111-2222-3333-4444-555555555555
space gB 66666666-7777-8888-9999-AAAAAAAAAAAA
guid gVendor 01020304-0506-0708-090A-0B0C0D0E0F10
skus 5 7

pei gA.Flag   BOOLEAN = TRUE
pei gA.Word   UINT16 = 0x1234
pei gA.Zero   UINT64 = 0
pei gA.Text   VOID* max 12 = "ab"
pei gA.Skus   VOID* max 8 = {1}
  sku 5 = {5, 5}
  sku 7 = {7, 7, 7}
pei gA.Number UINT32 = 10
  sku 7 = 70
pei gA.Setup  UINT16 hii Setup gVendor 4 attributes 3 read-only = 0x0BAD
pei gA.Label  VOID* hii Setup gVendor 8 = L"x"
pei gA.Vpd    UINT32 vpd 0x1000 = 0
pei gB.ExOne  UINT8 ex 1 = 0x11
pei gA.ExTwo  UINT8 ex 2 = 0x22
dxe gB.Later  UINT32 = 0x33
dxe gB.ExDxe  UINT16 ex 3 = 0x44
)";

// GoogleTest constructs a new fixture for each test, so both parts are built afresh. Tests that
// alter bytes do so on a copy from InMemory, which leaves Parts as the reference to compare with.
struct Fixture : host::MachineTest {
  pcdtool::DatabaseParts Parts = pcdtool::BuildDatabase(pcdtool::ParseDescription(kDescription));

  // A part as the firmware holds it: the image, then its zero fill.
  static Bytes InMemory(const Bytes &Image) {
    Bytes Memory = Image;
    uint32_t ZeroFill;
    // The header's field at offset 32 counts the zero bytes left out of the image. memcpy is used
    // because reading the byte array through a uint32_t pointer would break the aliasing rules.
    std::memcpy(&ZeroFill, Image.data() + 32, 4);
    Memory.resize(Image.size() + ZeroFill, 0);
    return Memory;
  }
  // The view borrows the vector's storage: Memory must outlive it and must not be resized while it
  // is in use. The non-const reference also keeps a temporary from being passed.
  static PCD_PART View(Bytes &Memory) { return {Memory.data(), Memory.size()}; }
};

// Spells out the initializer-list constructor. Bytes(8, 0) in the tables below is the other one,
// eight zero bytes, not the two bytes 8 and 0.
Bytes B(std::initializer_list<uint8_t> L) { return Bytes(L); }

TEST_F(Fixture, TheHeaderAndEveryTableDescribeThePart) {
  for (const Bytes *Image : {&Parts.Pei, &Parts.Dxe}) {
    pcdreader::Part P(*Image);
    static const uint8_t kSignature[] = {0x3C, 0x19, 0x7D, 0x3C, 0x2C, 0x68, 0x14, 0x4C,
                                         0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E};
    EXPECT_EQ(0, std::memcmp(Image->data(), kSignature, 16));
    // The format version; the refusal test below puts 5 here and expects the part to be rejected.
    EXPECT_EQ(6u, P.U32(16));
    EXPECT_EQ(Image->size(), P.U32(20));
    EXPECT_EQ(0u, P.Get(24, 8)) << "the default SKU is in force";
    EXPECT_EQ(0u, P.U16(70));
  }
  pcdreader::Part Pei(Parts.Pei), Dxe(Parts.Dxe);
  EXPECT_EQ(11u, Parts.PeiTokenCount);
  EXPECT_EQ(11u, Pei.Count());
  EXPECT_EQ(2u, Pei.ExCount());
  EXPECT_EQ(2u, Dxe.Count());
  EXPECT_EQ(1u, Dxe.ExCount());
  // The SKU list: 0 and the skus line.
  EXPECT_EQ(3u, Pei.Get(Pei.U32(56), 8));
  // The list is an 8-byte count followed by 8-byte SKU numbers: 0 at +8, 5 at +16 and 7 at +24.
  EXPECT_EQ(7u, Pei.Get(Pei.U32(56) + 24, 8));
  // The ex tokens come last, in file order; the DXE part's map holds
  // system-wide numbers (P + k).
  EXPECT_EQ(1u, Pei.U32(Pei.U32(40)));
  // A map entry takes 8 bytes: the ex number in four, then the token number in two at +4. Token
  // numbers count from 1, so ExOne at index 9 is token 10.
  EXPECT_EQ(10u, Pei.U16(Pei.U32(40) + 4));
  EXPECT_EQ(2u, Pei.U32(Pei.U32(40) + 8));
  EXPECT_EQ(11u, Pei.U16(Pei.U32(40) + 12));
  EXPECT_EQ(3u, Dxe.U32(Dxe.U32(40)));
  // The PEI part has 11 tokens and ExDxe is the second of the DXE part, so its number is 11 + 2 =
  // 13.
  EXPECT_EQ(13u, Dxe.U16(Dxe.U32(40) + 4));
  EXPECT_EQ("gB.ExOne", Pei.Name(9));
  EXPECT_EQ("gB.ExDxe", Dxe.Name(1));
  // A plain value of zeros lies in the zero fill, after the image.
  EXPECT_GE(Pei.Entry(2) & 0x00EFFFFF, Parts.Pei.size());
}

// Checks the writer through the independent reader alone. Index 8 is left out because that reader
// throws for a VPD token, whose value lies outside the part.
TEST_F(Fixture, EveryKindReadsItsValueForEachSku) {
  pcdreader::Part Pei(Parts.Pei);
  const struct {
    size_t Index;
    uint64_t Sku;
    Bytes Expected;
  } Cases[] = {
      {0, 0, B({1})},
      {1, 0, B({0x34, 0x12})},
      {2, 0, Bytes(8, 0)},
      {3, 0, B({'a', 'b', 0})},
      {4, 0, B({1})},
      {4, 5, B({5, 5})},
      {4, 7, B({7, 7, 7})},
      {4, 9, B({1})},  // an unknown SKU reads SKU 0's value
      {5, 0, B({10, 0, 0, 0})},
      {5, 5, B({10, 0, 0, 0})},
      {5, 7, B({70, 0, 0, 0})},
      {6, 0, B({0xAD, 0x0B})},
      {7, 0, B({'x', 0, 0, 0})},
      {9, 0, B({0x11})},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(C.Expected, Pei.Value(C.Index, C.Sku)) << "token index " << C.Index << " SKU " << C.Sku;
  }
  // The entries' kinds and the HII record.
  EXPECT_EQ(0x01100000u, Pei.Entry(0) & 0xFFF00000u);
  // The top four bits give the kind: 1 is a string-pool value, 2 adds a SKU table, 4 is VPD and 8
  // is HII. They combine, so Skus, a pool value with SKUs, has 3, and Label, an HII value with a
  // pool default, has 9.
  EXPECT_EQ(0x10000000u, Pei.Entry(3) & 0xF0000000u);
  EXPECT_EQ(0x30000000u, Pei.Entry(4) & 0xF0000000u);
  // The low four bits of the top byte hold the datum size, 2 for this UINT16; pointer tokens have
  // 0 there and take their size from the size list.
  EXPECT_EQ(0x82000000u, Pei.Entry(6) & 0xFF000000u);
  EXPECT_EQ(0x90000000u, Pei.Entry(7) & 0xF0000000u);
  EXPECT_EQ(0x44000000u, Pei.Entry(8) & 0xFF000000u);
  // The mask drops the kind and size bits and also bit 20, which is set for a BOOLEAN and is not
  // part of the offset.
  size_t Record = Pei.Entry(6) & 0x00EFFFFF;
  // The record holds the offset within the variable at +10, the attributes at +12 and the
  // read-only property at +16, matching the Setup line's 4, 3 and read-only.
  EXPECT_EQ(4u, Pei.U16(Record + 10));
  EXPECT_EQ(3u, Pei.U32(Record + 12));
  EXPECT_EQ(1u, Pei.U16(Record + 16));
  EXPECT_EQ(0x1000u, Pei.U32(Pei.Entry(8) & 0x00EFFFFF));
}

// Each pointer token's run in the size list starts with its maximum. One current size follows, or
// one per SKU, so a token's position depends on all the pointer tokens before it.
TEST_F(Fixture, TheSizeListHoldsTwoEntriesOrOnePerSku) {
  pcdreader::Part Pei(Parts.Pei);
  // Text: maximum 12, current 3; Skus (three SKUs) from position 2: 8, 1, 2, 3.
  EXPECT_EQ(0u, Pei.SizePosition(3));
  EXPECT_EQ(2u, Pei.SizePosition(4));
  size_t List = Pei.U32(52);
  std::vector<uint16_t> Entries;
  for (size_t I = 0; I < 8; I++) {
    Entries.push_back(Pei.U16(List + 2 * I));
  }
  // The closing 4, 4 belongs to Label: L"x" is two 16-bit characters with its terminator, and
  // without a max clause the maximum equals the current size.
  EXPECT_EQ((std::vector<uint16_t>{12, 3, 8, 1, 2, 3, 4, 4}), Entries);

  Bytes Memory = InMemory(Parts.Pei);
  PCD_PART Part = View(Memory);
  ASSERT_TRUE(PcdCheckPart(Part));
  UINTN Maximum = 0;
  // Skus starts at position 2 with its maximum 8, then the sizes for SKUs 0, 5 and 7 at positions
  // 3, 4 and 5; SKU 5 therefore reads 2.
  EXPECT_EQ(2u, PcdReadPointerSize(Part, 4, 5, &Maximum));
  EXPECT_EQ(8u, Maximum);
  EXPECT_EQ(3u, PcdReadPointerSize(Part, 4, 7, &Maximum));
  // A SKU the token lacks: the value of SKU 0, the size of the first entry.
  EXPECT_EQ(1u, PcdReadPointerSize(Part, 4, 9, &Maximum));
  UINTN Size = 20;
  // A size above the maximum is refused, and the limit comes back through Size: 20 goes in, 8
  // comes out.
  EXPECT_FALSE(PcdWritePointerSize(Part, 4, 7, &Size));
  EXPECT_EQ(8u, Size);
  Size = 6;
  EXPECT_TRUE(PcdWritePointerSize(Part, 4, 7, &Size));
  EXPECT_EQ(6u, PcdReadPointerSize(Part, 4, 7, &Maximum));
  EXPECT_EQ(2u, PcdReadPointerSize(Part, 4, 5, &Maximum)) << "only SKU 7's size changed";
  // A VPD token's size is never written.
  Size = 1;
  EXPECT_FALSE(PcdWritePointerSize(Part, 8, 0, &Size));
}

// Runs the firmware's lookup in its order: resolve the entry for a SKU, get the size, then locate
// the bytes. The result must equal what the independent reader finds in the same part.
TEST_F(Fixture, TheFirmwaresReaderFindsTheSameValues) {
  Bytes Memory = InMemory(Parts.Pei);
  PCD_PART Part = View(Memory);
  ASSERT_TRUE(PcdCheckPart(Part));
  pcdreader::Part Independent(Parts.Pei);
  const std::pair<size_t, uint64_t> Cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 5}, {4, 7},
                                               {5, 7}, {6, 0}, {7, 0}, {9, 0}, {10, 0}};
  for (auto [Index, Sku] : Cases) {
    UINT32 Resolved;
    ASSERT_TRUE(PcdResolveLocalToken(Part, Index, Sku, &Resolved)) << Index;
    if ((PcdLocalTokenEntry(Part, Index) & PCD_TOKEN_SKU_ENABLED) != 0) {
      // The mask covers the SKU flag, the datum size and the BOOLEAN bit.
      EXPECT_EQ(0u, Resolved & 0x2F100000u) << "a resolved entry keeps only kind and offset";
    }
    PCD_HII_VALUE_RECORD Record;
    // The size is taken from the token index and SKU, since a resolved entry no longer carries the
    // datum size.
    UINTN Size = PcdTokenSize(Part, Index, Sku);
    const UINT8 *At = PcdValueLocation(Part, Resolved, Size, &Record);
    ASSERT_NE(nullptr, At) << Index;
    EXPECT_EQ(Independent.Value(Index, Sku), Bytes(At, At + Size)) << "token index " << Index << " SKU " << Sku;
  }
  EXPECT_EQ(EFI_PCD_TYPE_BOOL, PcdDatumTypeToPcdType(PcdLocalTokenEntry(Part, 0)));
  EXPECT_EQ(EFI_PCD_TYPE_16, PcdDatumTypeToPcdType(PcdLocalTokenEntry(Part, 1)));
  EXPECT_EQ(EFI_PCD_TYPE_64, PcdDatumTypeToPcdType(PcdLocalTokenEntry(Part, 2)));
  EXPECT_EQ(EFI_PCD_TYPE_PTR, PcdDatumTypeToPcdType(PcdLocalTokenEntry(Part, 3)));
  EXPECT_EQ(EFI_PCD_TYPE_32, PcdDatumTypeToPcdType(PcdLocalTokenEntry(Part, 5)));
  const CHAR8 *Space;
  const CHAR8 *Name;
  ASSERT_TRUE(PcdTokenNames(Part, 10, &Space, &Name));
  EXPECT_STREQ("gA", Space);
  EXPECT_STREQ("ExTwo", Name);
  EXPECT_TRUE(PcdPartHasSku(Part, 7));
  EXPECT_FALSE(PcdPartHasSku(Part, 6));
  // No lookup above may have raised an assertion; the debug output would show one.
  EXPECT_TRUE(Vm.DebugOutput().empty()) << Vm.DebugOutput();
}

// With names off the header's name-list offset at 60 is zero, which the part check must accept and
// the name lookup must answer with FALSE.
TEST_F(Fixture, APartWithoutNamesGivesNone) {
  std::string Text = std::string(kDescription) + "names off\n";
  pcdtool::DatabaseParts NoNames = pcdtool::BuildDatabase(pcdtool::ParseDescription(Text));
  Bytes Memory = InMemory(NoNames.Pei);
  PCD_PART Part = View(Memory);
  ASSERT_TRUE(PcdCheckPart(Part));
  EXPECT_EQ(0u, pcdreader::Part(NoNames.Pei).U32(60));
  const CHAR8 *Space;
  const CHAR8 *Name;
  EXPECT_FALSE(PcdTokenNames(Part, 0, &Space, &Name));
}

TEST_F(Fixture, ASkuListWithNeitherTheSkuNorTheDefaultHasNoValue) {
  Bytes Memory = InMemory(Parts.Pei);
  PCD_PART Part = View(Memory);
  // Token index 5 has SKUs 0 and 7: make them 2 and 7.
  pcdreader::Part P(Parts.Pei);
  // The slot of a token with SKUs holds two offsets: its values at +0 and its SKU list at +4.
  size_t List = P.U32((P.Entry(5) & 0x00EFFFFF) + 4);
  // The first SKU number follows the 8-byte count. Changing its low byte from 0 to 2 removes the
  // default that an unmatched SKU would fall back to.
  Memory[List + 8] = 2;
  UINT32 Resolved;
  EXPECT_FALSE(PcdResolveLocalToken(Part, 5, 0, &Resolved));
  EXPECT_TRUE(PcdResolveLocalToken(Part, 5, 7, &Resolved));
  // Exactly one assertion is expected, from the lookup of SKU 0; the lookup of SKU 7 finds its
  // entry and adds none.
  EXPECT_EQ((std::vector<std::string>{"Index < SkuIdTable[0]"}), host::AssertTexts(Vm.DebugOutput()));
}

// Each row spoils one field of a fresh copy, so a refusal can be traced to that field. The last
// row has width 0 as a marker: its offset depends on where the ex map lies and is worked out in
// the loop.
TEST_F(Fixture, PartsThatDoNotHoldTogetherAreRefused) {
  const struct {
    const char *What;
    size_t Offset;
    uint32_t Value;
    size_t Width;
  } Cases[] = {
      {"format version 5", 16, 5, 4},
      {"a signature byte", 3, 0, 1},
      {"an image longer than the part", 20, 0x100000, 4},
      {"an image shorter than its header", 20, 16, 4},
      {"a zero fill past the part", 32, 0x100000, 4},
      {"the token table outside", 36, 0xFFFFFF00u, 4},
      {"the ex map outside", 40, 0x7FFFFFF0u, 4},
      {"the GUID list outside", 44, 0x7FFFFFF0u, 4},
      {"the size list outside", 52, 0x7FFFFFF0u, 4},
      {"the SKU list outside", 56, 0x7FFFFFF0u, 4},
      {"the name list outside", 60, 0x7FFFFFF0u, 4},
      {"more ex tokens than tokens", 66, 12, 2},
      {"more tokens than the table holds", 64, 0xFFFF, 2},
      {"an ex entry's GUID index past the list", 0, 0, 0},
  };
  for (const auto &C : Cases) {
    Bytes Memory = InMemory(Parts.Pei);
    if (C.Width != 0) {
      // Copies the low Width bytes of Value, which relies on a little-endian host.
      std::memcpy(Memory.data() + C.Offset, &C.Value, C.Width);
    } else {
      pcdreader::Part P(Parts.Pei);
      // Byte 6 of the first map entry is its GUID index; 9 is beyond the three GUIDs the
      // description declares.
      Memory[P.U32(40) + 6] = 9;
    }
    EXPECT_FALSE(PcdCheckPart(View(Memory))) << C.What;
  }
  Bytes Memory = InMemory(Parts.Pei);
  // The unaltered copy must pass, or the refusals above would prove nothing.
  EXPECT_TRUE(PcdCheckPart(View(Memory)));
  EXPECT_FALSE(PcdCheckPart({Memory.data(), 40})) << "shorter than a header";
}

// Messages are compared in full, including the line number, which counts from 1 and includes the
// space line.
TEST(PcdDescription, FaultyDescriptionsAreRefusedWithTheirLine) {
  const std::pair<const char *, const char *> Cases[] = {
      {"pei gA.X UINT8 = 1\n", "line 1: no token space gA"},
      {"space gA 1-2-3\n", "line 1: space takes a name and a GUID"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT9 = 1\n", "line 2: unknown type \"UINT9\""},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT8 = 256\n", "line 2: 256 does not fit in 8 bits"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT8 = 1\npei gA.X UINT8 = 2\n",
       "line 3: gA.X is declared twice"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X VOID* max 2 = \"abc\"\n",
       "line 2: the value is larger than the maximum size"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT8 = 1\n  sku 5 = 2\n",
       "line 3: SKU 5 is not one of the skus line"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT8 ex 1 = 1\npei gA.Y UINT8 ex 1 = 1\n",
       "line 3: ex number 1 of gA is taken"},
      {"space gA 11111111-2222-3333-4444-555555555555\npei gA.X UINT8 read-only = 1\n",
       "line 2: attributes and read-only belong to hii values"},
      {"frobnicate\n", "line 1: unknown statement \"frobnicate\""},
  };
  for (const auto &[Text, Message] : Cases) {
    try {
      pcdtool::ParseDescription(Text);
      // Without this a description that is wrongly accepted would pass unnoticed, as no exception
      // would reach the comparison.
      ADD_FAILURE() << "accepted: " << Text;
    } catch (const pcdtool::Error &E) {
      EXPECT_EQ(std::string(Message), E.what());
    }
  }
}

// Each value is a single byte, but space is reserved for the maximum: 40 times 2000 is 80000
// bytes, more than the 65504 that fit. The description itself parses; BuildDatabase is what
// refuses it.
TEST(PcdDescription, APeiPartTooLargeForItsHobIsRefused) {
  std::string Text = "space gA 11111111-2222-3333-4444-555555555555\n";
  for (int I = 0; I < 40; I++) {
    Text += "pei gA.Big" + std::to_string(I) + " VOID* max 2000 = {1}\n";
  }
  try {
    pcdtool::BuildDatabase(pcdtool::ParseDescription(Text));
    ADD_FAILURE() << "accepted";
  } catch (const pcdtool::Error &E) {
    EXPECT_NE(std::string::npos, std::string(E.what()).find("a HOB holds 65504")) << E.what();
  }
}

}  // namespace
