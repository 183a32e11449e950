// The string package builder: its source format's errors, and packages that
// read back through the host's HII string protocol in every language.
#include "StringSource.h"

#include <HostBootServices.h>
#include <HostHii.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tools {
namespace {

// Parses small string sources and checks three things: the exact message for each malformed
// source, the ids and C text made from a good one, and the packages read back through the HII
// database. The last two tests share kSource, and each parses it into its own StringSource. The
// read-back test adds the list header and the end package by hand, because BuildStringPackages
// returns the packages alone. It then compares every string in every declared language with the
// parsed text.
TEST(StringSourceFormat, RefusesWhatItCannotMeanWithTheLine) {
  struct Case {
    // The backslashes are doubled for C++, so \\q here reaches the parser as \q. The byte 0xC3
    // opens a two-byte UTF-8 sequence, which the closing quote cannot complete.
    const char *Text;
    const char *Error;
  } Cases[] = {
      {"string A\n", "2: no 'language' line"},
      {"language en-US\nen-US \"x\"\n", "2: a text before any 'string'"},
      {"language en-US\nstring A\n  \"x\"\n", "3: a text that continues no entry"},
      {"language en-US\nstring A\n  en-US \"x\n", "3: text without its closing quote"},
      {"language en-US\nstring A\n  en-US \"\\q\"\n", "3: unknown escape \\q"},
      {"language en-US\nstring A\n  en-US \"\\u00\"\n", "3: \\u needs four hexadecimal digits"},
      {"language en-US\nstring A\n  en-US \"\\u0000\"\n", "3: a text cannot hold a NUL character"},
      {"language en-US\nstring A\n  en-US \"\xC3\"\n", "3: text that is not UTF-8"},
      {"language en-US\nstring A\n  fr-FR \"x\"\n", "3: 'fr-FR' is no directive, string or declared language"},
      {"language en-US\nstring A\n  en-US \"x\"\n  en-US \"y\"\n", "4: string A has two en-US texts"},
      {"language en-US\nstring A\nstring A\n", "3: string A given twice"},
      {"language en-US\nstring A = 0\n", "2: string A: an id is a number from 1 to 0xFFFF"},
      {"language en-US\nstring A = 0x10000\n", "2: string A: an id is a number from 1 to 0xFFFF"},
      {"language en-US\nstring A = 5\nstring B = 0x5\n", "3: string B: id 5 is taken"},
      {"language en-US\nlanguage en-US\n", "2: language en-US given twice"},
      {"language en-US\nlanguage-name NAME\nstring A\n", "2: 'language-name' names no string"},
      {"language en-US\nstring 9A\n", "2: 'string' takes a name and, after '=', an id"},
  };
  for (const Case &C : Cases) {
    StringSource Source;
    std::string Error;
    EXPECT_FALSE(ParseStringSource(C.Text, &Source, &Error)) << C.Text;
    EXPECT_EQ(C.Error, Error) << C.Text;
  }
}

constexpr const char kSource[] = R"(# Strings of a test image.
language en-US
language fr-FR
language x-UEFI-ns
language-name STR_LANGUAGE

string STR_LANGUAGE = 1
  en-US "English"
  fr-FR "Fran\u00E7ais"       # an escape
string STR_HELP = 0x0100       # a fixed id far from the others
  en-US ".TH test 0 \"A test\"\r\n"
        ".SH NAME\r\n"         # continued on the next line
  fr-FR ".TH test 0 \"Un essai\"\r\n"
string STR_ONLY_ENGLISH
  en-US "Colour"
string STR_KEYWORD
  en-US "Boot order"
  fr-FR "Ordre de démarrage"
  x-UEFI-ns "BootOrder"
string STR_WIDE
  en-US "€ and 𐍈"
  fr-FR "« guillemets »"
)";

TEST(StringPackageBuilder, AssignsIdsAroundTheFixedOnes) {
  StringSource Source;
  std::string Error;
  ASSERT_TRUE(ParseStringSource(kSource, &Source, &Error)) << Error;
  std::map<std::string, uint16_t> Ids;
  for (const SourceString &S : Source.Strings) {
    Ids[S.Name] = S.Id;
  }
  // The strings without a fixed id take the lowest unused ones in source order: 2, 3 and 4,
  // although STR_HELP with 0x100 stands before them.
  EXPECT_EQ((std::map<std::string, uint16_t>{
                {"STR_LANGUAGE", 1}, {"STR_HELP", 0x100}, {"STR_ONLY_ENGLISH", 2}, {"STR_KEYWORD", 3}, {"STR_WIDE", 4}}),
            Ids);
  std::string Header = GenerateHeader(Source, "TestStrings", "Test.strings");
  EXPECT_NE(std::string::npos, Header.find("#define STR_HELP 0x0100\n"));
  EXPECT_NE(std::string::npos, Header.find("#define STR_WIDE 0x0004\n"));
  // The generated array has a four-byte length in front of the packages, and that length counts
  // itself.
  size_t Size = BuildStringPackages(Source).size() + 4;
  EXPECT_NE(std::string::npos, Header.find("extern const UINT8 TestStrings[" + std::to_string(Size) + "];"));
  std::string Code = GenerateSource(Source, "TestStrings", "TestStrings.h", "Test.strings");
  // The array starts with its own length, little-endian.
  char Length[64];
  std::snprintf(Length, sizeof(Length), "= {\n  0x%02X, 0x%02X, 0x%02X, 0x%02X,", static_cast<unsigned>(Size & 0xFF),
                static_cast<unsigned>((Size >> 8) & 0xFF), static_cast<unsigned>((Size >> 16) & 0xFF),
                static_cast<unsigned>(Size >> 24));
  EXPECT_NE(std::string::npos, Code.find(Length)) << Code.substr(0, 200);
}

TEST(StringPackageBuilder, PackagesReadBackThroughTheStringProtocolInEveryLanguage) {
  StringSource Source;
  std::string Error;
  ASSERT_TRUE(ParseStringSource(kSource, &Source, &Error)) << Error;
  std::vector<uint8_t> Packages = BuildStringPackages(Source);
  static const EFI_GUID Guid = {0x3E1D2C4B, 0x5A69, 0x4788, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0x00}};
  // A package list header is a 16-byte GUID and a 32-bit length, so the packages start at offset
  // 20.
  std::vector<uint8_t> List(20);
  std::memcpy(List.data(), &Guid, sizeof(Guid));
  List.insert(List.end(), Packages.begin(), Packages.end());
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  // Taken after the end package is in place, since the length covers the whole list.
  uint32_t Length = static_cast<uint32_t>(List.size());
  std::memcpy(List.data() + 16, &Length, 4);

  host::BootServices Boot;
  host::HiiServices Hii(Boot.Table());
  EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database();
  EFI_HII_STRING_PROTOCOL *Str = Hii.String();
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                            &Handle));
  char Languages[64];
  UINTN Size = sizeof(Languages);
  ASSERT_EQ(EFI_SUCCESS, Str->GetLanguages(Str, Handle, Languages, &Size));
  EXPECT_STREQ("en-US;fr-FR;x-UEFI-ns", Languages);
  for (const SourceString &S : Source.Strings) {
    for (const std::string &Language : Source.Languages) {
      CHAR16 Buffer[128];
      // GetString overwrites Size with the length of the text, so the capacity is set again before
      // each call.
      Size = sizeof(Buffer);
      EFI_STATUS Status = Str->GetString(Str, Language.c_str(), Handle, S.Id, Buffer, &Size, nullptr);
      auto Text = S.Texts.find(Language);
      if (Text == S.Texts.end()) {
        // STR_ONLY_ENGLISH comes here for fr-FR: its id exists but has no text in that language.
        EXPECT_EQ(EFI_INVALID_LANGUAGE, Status) << S.Name << " " << Language;
      } else {
        ASSERT_EQ(EFI_SUCCESS, Status) << S.Name << " " << Language;
        EXPECT_EQ(Text->second, std::u16string(Buffer)) << S.Name << " " << Language;
        // Size is in bytes and includes the closing NUL: "Colour" has six units and gives 14.
        EXPECT_EQ((Text->second.size() + 1) * 2, Size);
      }
    }
  }
  // Each package names its language with the language-name string.
  std::vector<uint8_t> Exported(List.size());
  Size = Exported.size();
  ASSERT_EQ(EFI_SUCCESS, Db->ExportPackageLists(Db, Handle, &Size,
                                                reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())));
  EXPECT_EQ(List, Exported);
  // The first package starts at 20, and its language-name id lies 44 bytes further on, after the
  // 4-byte package header, two 32-bit fields and 16 CHAR16s. STR_LANGUAGE has id 1.
  EXPECT_EQ(1, Exported[20 + 44] | (Exported[20 + 45] << 8));
}

}  // namespace
}  // namespace tools
