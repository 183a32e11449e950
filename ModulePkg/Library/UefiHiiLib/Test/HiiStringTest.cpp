// Strings built by the string package builder, read back through the HII
// string protocol in every language, and set in every language but the
// "x-UEFI" ones.
#include "HiiLibFixture.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "UefiHiiLibTestStrings.h"

namespace test {
namespace {

// A string package of one string.
ByteVector OneStringPackage(const char *Language, const char16_t *Text) {
  Bytes Body;
  // The 46 fixed bytes are the package header (4), two offsets (4 each), sixteen window characters
  // (32) and the name id (2). The language and its zero follow, so "en-US" gives 52. Package adds
  // the first 4 bytes itself, yet they count here.
  uint32_t HdrSize = 46 + static_cast<uint32_t>(std::strlen(Language)) + 1;
  // The header size and the offset of the string blocks are equal because the blocks start
  // straight after the language.
  Body.U32(HdrSize).U32(HdrSize);
  for (int I = 0; I < 16; ++I) {
    Body.U16(0);
  }
  Body.U16(0);
  for (const char *C = Language; *C != 0; ++C) {
    Body.U8(*C);
  }
  // The first block in a package defines id 1, which is why the tests ask these packages for
  // string 1.
  Body.U8(0).U8(EFI_HII_SIBT_STRING_UCS2);
  for (const char16_t *C = Text; *C != 0; ++C) {
    Body.U16(*C);
  }
  Body.U16(0).U8(EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, Body);
}

// Publishes the generated test strings for each test. The base constructor has to run first, as it
// installs the services that publishing needs; on the way out the list is removed before the base
// is destroyed.
class HiiStrings : public HiiLibTest {
 protected:
  HiiStrings() {
    Handle = PublishHiiPackages(&kListGuid, nullptr, UefiHiiLibTestStrings, nullptr);
    EXPECT_NE(nullptr, Handle);
  }
  ~HiiStrings() override {
    // A failed EXPECT in the constructor does not stop the test, so Handle can still be null here.
    if (Handle != nullptr) {
      RemoveHiiPackageList(Handle);
    }
  }
  // Stores the terminator with the text; the test of an unterminated value therefore calls
  // SetVariable itself.
  void SetPlatformLanguage(const char *Language) {
    EXPECT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                            const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                            std::strlen(Language) + 1, const_cast<char *>(Language)));
  }
  EFI_HII_HANDLE Handle = nullptr;
};

TEST_F(HiiStrings, BuiltPackagesReadBackInEveryLanguage) {
  // The lambda lets the pool string be copied and freed inside the comparison. The list does name
  // the x-UEFI language; it is StoreHiiString that leaves it out.
  EXPECT_EQ(std::string("en-US;fr-FR;x-UEFI-ns"), [&] {
    CHAR8 *Languages = GetHiiLanguages(Handle);
    std::string Out = Languages != nullptr ? Languages : "(null)";
    if (Languages != nullptr) {
      Boot.Table()->FreePool(Languages);
    }
    return Out;
  }());
  struct Case {
    EFI_STRING_ID Id;
    const char *Language;
    const char16_t *Text;  // (null): not in that language
  } Cases[] = {
      {STR_LANGUAGE, "en-US", u"English"},
      {STR_LANGUAGE, "fr-FR", u"Fran\u00e7ais"},
      {STR_GREETING, "en-US", u"Hello"},
      {STR_GREETING, "fr-FR", u"Bonjour"},
      {STR_GREETING, "x-UEFI-ns", u"greeting"},
      {STR_ONLY_ENGLISH, "en-US", u"Colour"},
      {STR_ONLY_ENGLISH, "fr-FR", u"(null)"},
      {STR_HELP, "en-US", u"Help text\r\non two lines\r\n"},
      {STR_HELP, "fr-FR", u"Aide\r\n"},
  };
  // Take turns a null result into "(null)". The language is picked from the list before the id is
  // looked up, so STR_ONLY_ENGLISH asked for in French gives null and does not fall back to
  // English.
  for (const Case &C : Cases) {
    EXPECT_EQ(std::u16string(C.Text), Take(FetchHiiString(Handle, C.Id, C.Language))) << C.Id << " " << C.Language;
  }
  EXPECT_EQ(0x40, STR_HELP);
}

TEST_F(HiiStrings, TheBestLanguageIsTheAskedOneThenThePlatformsThenTheFirst) {
  EXPECT_EQ(u"Bonjour", Take(FetchHiiString(Handle, STR_GREETING, "fr")));
  // No platform language is set yet and "de" matches nothing, so the list's first language, en-US,
  // is used.
  EXPECT_EQ(u"Hello", Take(FetchHiiString(Handle, STR_GREETING, "de")));
  EXPECT_EQ(u"Hello", Take(FetchHiiString(Handle, STR_GREETING, nullptr)));
  SetPlatformLanguage("fr-FR");
  EXPECT_EQ(u"Bonjour", Take(FetchHiiString(Handle, STR_GREETING, nullptr)));
  EXPECT_EQ(u"Hello", Take(FetchHiiString(Handle, STR_GREETING, "en-US")));
  // A platform language stored without its terminator still reads.
  EXPECT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                          const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 5,
                                          const_cast<char *>("fr-FRxx")));
  // Only the 5 bytes of "fr-FR" were stored. The reader clears its 64-byte room and offers 63 of
  // it, so a zero follows the text.
  EXPECT_EQ(u"Bonjour", Take(FetchHiiString(Handle, STR_GREETING, nullptr)));
  EXPECT_EQ(u"(null)", Take(FetchHiiString(Handle, 0x7777, nullptr)));
}

TEST_F(HiiStrings, StoringSkipsTheXUefiLanguages) {
  // Id 0 asks for a new string: en-US creates it and receives the id, which fr-FR is then set
  // with.
  EFI_STRING_ID Id = StoreHiiString(Handle, 0, u"New");
  ASSERT_NE(0, Id);
  EXPECT_EQ(u"New", Take(FetchHiiString(Handle, Id, "en-US")));
  EXPECT_EQ(u"New", Take(FetchHiiString(Handle, Id, "fr-FR")));
  EXPECT_EQ(u"", Take(FetchHiiString(Handle, Id, "x-UEFI-ns")));  // reserved, not set
  EXPECT_EQ(STR_GREETING, StoreHiiString(Handle, STR_GREETING, u"Hi"));
  EXPECT_EQ(u"Hi", Take(FetchHiiString(Handle, STR_GREETING, "fr-FR")));
  EXPECT_EQ(u"greeting", Take(FetchHiiString(Handle, STR_GREETING, "x-UEFI-ns")));
  // A failure in one language gives 0: French has no STR_ONLY_ENGLISH.
  EXPECT_EQ(0, StoreHiiString(Handle, STR_ONLY_ENGLISH, u"Color"));
  // A given list replaces the package list's.
  EXPECT_EQ(STR_ONLY_ENGLISH, StoreHiiString(Handle, STR_ONLY_ENGLISH, u"Color", "en-US;x-UEFI-ns"));
  // A store that fails keeps the languages it has already set. As en-US comes before fr-FR in the
  // list, the failed call had changed this text too.
  EXPECT_EQ(u"Color", Take(FetchHiiString(Handle, STR_ONLY_ENGLISH, "en-US")));
  // The id exists, but no language in this list may be set, so the result is 0 and nothing
  // changes.
  EXPECT_EQ(0, StoreHiiString(Handle, STR_GREETING, u"x", "x-UEFI-ns;x-UEFI-other"));
}

TEST_F(HiiStrings, AListOfOneLanguageAndAKeywordNamespaceSetsOnlyTheLanguage) {
  EFI_HII_HANDLE Two = Add(List(kFormSetGuid, {OneStringPackage("en-US", u"a"), OneStringPackage("x-UEFI-ns", u"k")}));
  EXPECT_EQ(1, StoreHiiString(Two, 1, u"b"));
  EXPECT_EQ(u"b", Take(FetchHiiString(Two, 1, "en-US")));
  EXPECT_EQ(u"k", Take(FetchHiiString(Two, 1, "x-UEFI-ns")));
  // The fixture's list already has kListGuid without a driver handle; passing Image keeps the two
  // lists distinct in the database.
  EFI_HII_HANDLE OnlyKeywords = Add(List(kListGuid, {OneStringPackage("x-UEFI-ns", u"k")}), Image);
  EXPECT_EQ(0, StoreHiiString(OnlyKeywords, 1, u"b"));
  // Id 0 must not create a string either when each language is skipped.
  EXPECT_EQ(0, StoreHiiString(OnlyKeywords, 0, u"b"));
  RemoveHiiPackageList(Two);
  RemoveHiiPackageList(OnlyKeywords);
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(HiiStrings, LongLanguageListsAndPlatformLanguagesStillChooseTheBest) {
  // Fourteen languages: a list of 83 characters.
  auto Other = [](const char *Code) { return OneStringPackage(Code, u"?"); };
  // 14 codes of 5 characters and 13 separators make 83, more than the 63 that fit in place, so the
  // list is read into pool. German stands last, where a list cut short would lose it.
  EFI_HII_HANDLE Many = Add(List(kFormSetGuid, {OneStringPackage("en-US", u"Hello"), Other("aa-ZZ"), Other("bb-ZZ"),
                                                Other("cc-ZZ"), Other("dd-ZZ"), Other("ee-ZZ"), Other("ff-ZZ"),
                                                Other("gg-ZZ"), Other("hh-ZZ"), Other("ii-ZZ"), Other("jj-ZZ"),
                                                Other("kk-ZZ"), Other("ll-ZZ"), OneStringPackage("de-DE", u"Hallo")}));
  EXPECT_EQ(u"Hallo", Take(FetchHiiString(Many, 1, "de-DE")));
  // The platform language is still unset here, which gives the first language; the value stored
  // below changes the same call's answer.
  EXPECT_EQ(u"Hello", Take(FetchHiiString(Many, 1, nullptr)));
  // A platform language value of 90 bytes: the text before its first zero.
  std::string Value = std::string("de-DE") + '\0' + std::string(84, 'x');
  EXPECT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                          const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                          Value.size(), Value.data()));
  // The 90 bytes (5 + 1 + 84) also exceed the room. The pool copy keeps them all, but as a string
  // it ends at the zero after "de-DE".
  EXPECT_EQ(u"Hallo", Take(FetchHiiString(Many, 1, nullptr)));
  RemoveHiiPackageList(Many);
  EXPECT_TRUE(Asserts().empty());
}

}  // namespace
}  // namespace test
