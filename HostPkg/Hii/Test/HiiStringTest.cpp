// The HII string protocol: ids shared by every language of a list, new
// languages, what GetString answers for each kind of miss, and primary and
// secondary languages.
#include "HiiFixture.h"

namespace host::hii::test {
namespace {

// The texts take ids in order from 1, so {u"English", u"Yes"} gives ids 1 and 2.
ByteVector Blocks(std::initializer_list<std::u16string_view> Texts) {
  Bytes B;
  for (auto T : Texts) {
    B.U8(EFI_HII_SIBT_STRING_UCS2).Ucs2(T);
  }
  return B.U8(EFI_HII_SIBT_END);
}

using HiiStrings = HiiTest;

TEST_F(HiiStrings, ANewStringIdIsReservedInEveryLanguage) {
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Blocks({u"English", u"Yes"})),
                                               StringPackageBytes("fr-FR", Blocks({u"Fran\u00e7ais"}))}));
  EFI_STRING_ID Id = 0;
  // The ids are counted over the whole list: en-US ends at 2, so the new id is 3 although fr-FR
  // ends at 1. The language name may be null because en-US already has a package.
  ASSERT_EQ(EFI_SUCCESS, Str->NewString(Str, H, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"No"), nullptr));
  EXPECT_EQ(3, Id);
  EXPECT_EQ(u"No", Get(H, 3, "en-US"));
  EFI_STATUS Status;
  // The reserved id reads as an empty string with success, not as a miss, which is also why
  // SetString can fill it below.
  EXPECT_EQ(u"", Get(H, 3, "fr-FR", &Status));
  EXPECT_EQ(EFI_SUCCESS, Status);
  ASSERT_EQ(EFI_SUCCESS, Str->SetString(Str, H, 3, "fr-FR", const_cast<CHAR16 *>(u"Non"), nullptr));
  EXPECT_EQ(u"Non", Get(H, 3, "fr-FR"));
  // The French package never had id 2: it stays a miss there.
  Get(H, 2, "fr-FR", &Status);
  EXPECT_EQ(EFI_INVALID_LANGUAGE, Status);
}

TEST_F(HiiStrings, ANewLanguageGetsItsOwnPackageNamedByItsLanguageName) {
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Blocks({u"English", u"Yes"}), 1)}));
  EFI_STRING_ID Id = 0;
  // One call uses two ids, 3 for the language name and 4 for the text.
  ASSERT_EQ(EFI_SUCCESS,
            Str->NewString(Str, H, &Id, "de-DE", u"Deutsch", const_cast<CHAR16 *>(u"Ja"), nullptr));
  EXPECT_EQ(4, Id);  // 3 names the language
  EXPECT_EQ("en-US;de-DE", Languages(H));
  EXPECT_EQ(u"Deutsch", Get(H, 3, "de-DE"));
  EXPECT_EQ(u"Ja", Get(H, 4, "de-DE"));
  EXPECT_EQ(u"", Get(H, 4, "en-US"));
  EFI_STATUS Status;
  // Id 2 exists in en-US but is only skipped over in the new package, so the language is what gets
  // refused.
  Get(H, 2, "de-DE", &Status);
  EXPECT_EQ(EFI_INVALID_LANGUAGE, Status);
  // The new package: the ids before it skipped, then its two strings.
  ByteVector Exported = Export(H);
  // SKIP1 with count 2 passes ids 1 and 2, which puts "Deutsch" on 3 and "Ja" on 4. The closing 3
  // is the id of the language name.
  ByteVector German = StringPackageBytes(
      "de-DE", Bytes().U8(EFI_HII_SIBT_SKIP1).U8(2).U8(EFI_HII_SIBT_STRING_UCS2).Ucs2(u"Deutsch").U8(EFI_HII_SIBT_STRING_UCS2).Ucs2(u"Ja").U8(EFI_HII_SIBT_END),
      3);
  // Keeps the iterator arithmetic below inside the export, whose last 4 bytes are the end package.
  ASSERT_GE(Exported.size(), German.size() + 4);
  EXPECT_EQ(German, ByteVector(Exported.end() - 4 - German.size(), Exported.end() - 4));
}

TEST_F(HiiStrings, GetStringTellsEachKindOfMissApart) {
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US", Blocks({u"One", u"Two"})),
                                               StringPackageBytes("fr-FR", Blocks({u"Un"}))}));
  // An id that some language holds gives EFI_INVALID_LANGUAGE where it is missing; an id that no
  // language holds gives EFI_NOT_FOUND, even for an unknown language. Case is ignored in a
  // language, but "en" does not match "en-US".
  struct Case {
    const char *Language;
    uint16_t Id;
    EFI_STATUS Status;
  } Cases[] = {
      {"en-US", 2, EFI_SUCCESS},          {"EN-us", 1, EFI_SUCCESS},
      {"fr-FR", 2, EFI_INVALID_LANGUAGE}, {"de-DE", 1, EFI_INVALID_LANGUAGE},
      {"en", 1, EFI_INVALID_LANGUAGE},    {"en-US", 3, EFI_NOT_FOUND},
      {"de-DE", 3, EFI_NOT_FOUND},        {"en-US", 0, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EFI_STATUS Status;
    Get(H, C.Id, C.Language, &Status);
    EXPECT_EQ(C.Status, Status) << C.Language << " " << C.Id;
  }
  CHAR16 Small[2];
  // Sizes are in bytes: "One" needs 8 with its terminator and Small has 4. The call writes the
  // needed size back.
  UINTN Size = sizeof(Small);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Str->GetString(Str, "en-US", H, 1, Small, &Size, nullptr));
  EXPECT_EQ(sizeof(u"One"), Size);
  Size = 4;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Str->GetString(Str, "en-US", H, 1, nullptr, &Size, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Str->GetString(Str, nullptr, H, 1, Small, &Size, nullptr));
  // The address of Size serves as a handle that names no package list.
  EXPECT_EQ(EFI_NOT_FOUND, Str->GetString(Str, "en-US", &Size, 1, Small, &Size, nullptr));
  // SetString answers EFI_NOT_FOUND for an unknown language and for id 0, where GetString tells
  // the two apart.
  EXPECT_EQ(EFI_NOT_FOUND, Str->SetString(Str, H, 1, "de-DE", const_cast<CHAR16 *>(u"x"), nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, Str->SetString(Str, H, 0, "en-US", const_cast<CHAR16 *>(u"x"), nullptr));
}

TEST_F(HiiStrings, APackagesFirstLanguageIsPrimaryTheRestSecondary) {
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {StringPackageBytes("en-US;en-GB;en-AU", Blocks({u"Colour"})),
                                               StringPackageBytes("fr-FR", Blocks({u"Couleur"}))}));
  EXPECT_EQ("en-US;fr-FR", Languages(H));
  EXPECT_EQ(u"Colour", Get(H, 1, "en-US"));
  char Buffer[32];
  // Size 0 with no buffer asks for the length: 11 characters and a terminator, 12 bytes. The next
  // call passes that size back.
  UINTN Size = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Str->GetSecondaryLanguages(Str, H, "en-US", nullptr, &Size));
  EXPECT_EQ(sizeof("en-GB;en-AU"), Size);
  ASSERT_EQ(EFI_SUCCESS, Str->GetSecondaryLanguages(Str, H, "en-US", Buffer, &Size));
  EXPECT_STREQ("en-GB;en-AU", Buffer);
  Size = sizeof(Buffer);
  ASSERT_EQ(EFI_SUCCESS, Str->GetSecondaryLanguages(Str, H, "fr-FR", Buffer, &Size));
  EXPECT_STREQ("", Buffer);
  // A secondary language is not accepted as the key, only a package's first one.
  EXPECT_EQ(EFI_INVALID_LANGUAGE, Str->GetSecondaryLanguages(Str, H, "en-GB", Buffer, &Size));
}

}  // namespace
}  // namespace host::hii::test
