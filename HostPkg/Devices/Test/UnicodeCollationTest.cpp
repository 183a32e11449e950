// The collation protocols as the Shell calls them: case-insensitive order,
// wildcard matching, case conversion and FAT 8.3 names.
#include <HostUnicodeCollation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using host::UnicodeCollation2Protocol;

// Reduces a result to -1, 0 or 1, so the table below checks the direction of a difference and not
// its size.
int Sign(INTN Value) { return Value < 0 ? -1 : Value > 0 ? 1 : 0; }

TEST(UnicodeCollation, ComparesIgnoringCase) {
  struct Case {
    std::u16string First, Second;
    int Expected;
  } Cases[] = {
      {u"fs0:", u"FS0:", 0},   {u"abc", u"abd", -1},     {u"ABD", u"abc", 1},    {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},      {u"", u"", 0},            {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"a_b", u"aZb", 1},  // '_' (0x5F) sorts after 'Z' (0x5A) once both are upper case
  };
  auto *Collation = UnicodeCollation2Protocol();
  for (auto &C : Cases) {
    EXPECT_EQ(C.Expected, Sign(Collation->StriColl(Collation, C.First.data(), C.Second.data())))
        << std::string(C.First.begin(), C.First.end()) << " vs " << std::string(C.Second.begin(), C.Second.end());
  }
}

// A pattern has to cover the whole string: "abcd" fails against "abc". A hyphen that ends a set
// stands for itself, and a set without its closing bracket matches nothing here. The long run of
// 'a' makes the matcher back up over many stars before it can answer false.
TEST(UnicodeCollation, MatchesWildcardsSetsAndRanges) {
  struct Case {
    std::u16string String, Pattern;
    bool Expected;
  } Cases[] = {
      {u"readme.txt", u"*.TXT", true},     {u"readme.txt", u"*.tx", false},   {u"a", u"*", true},
      {u"", u"*", true},                   {u"", u"?", false},                {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},              {u"b1", u"[abc]1", true},          {u"d1", u"[abc]1", false},
      {u"Q", u"[a-z]", true},              {u"5", u"[a-z]", false},           {u"-", u"[a-]", true},
      {u"x", u"[x", false},                {u"abc", u"abc", true},            {u"abcd", u"abc", false},
      {u"mississippi", u"*sip*", true},    {u"mississippi", u"m*s*s*i", true}, {u"aaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*c", false},
      {u"HELP", u"h*", true},              {u"dir.nsh", u"*.[ne][sf][hi]", true},
  };
  auto *Collation = UnicodeCollation2Protocol();
  for (auto &C : Cases) {
    EXPECT_EQ(C.Expected, Collation->MetaiMatch(Collation, C.String.data(), C.Pattern.data()) != FALSE)
        << std::string(C.String.begin(), C.String.end()) << " ~ " << std::string(C.Pattern.begin(), C.Pattern.end());
  }
}

TEST(UnicodeCollation, ConvertsCaseInPlace) {
  auto *Collation = UnicodeCollation2Protocol();
  // U+00D7 and U+00F7 lie 0x20 apart, as the letter pairs around them do, but are no letters, so
  // both must survive each conversion. U+0101 lies above Latin-1 and is expected to stay as it is.
  std::u16string Text = u"Fs0:\\Dir \u00e9\u00c0\u00d7\u00f7\u0101";
  Collation->StrUpr(Collation, Text.data());
  EXPECT_EQ(u"FS0:\\DIR \u00c9\u00c0\u00d7\u00f7\u0101", Text);
  // Works on the upper-cased text, so the result is no round trip: U+00C0, a capital from the
  // start, ends as U+00E0.
  Collation->StrLwr(Collation, Text.data());
  EXPECT_EQ(u"fs0:\\dir \u00e9\u00e0\u00d7\u00f7\u0101", Text);
}

// Dots and blanks are dropped and the name is cut at eight characters without counting as a loss;
// only a character replaced by '_' makes the result TRUE.
TEST(UnicodeCollation, ConvertsFatNames) {
  auto *Collation = UnicodeCollation2Protocol();
  struct Case {
    std::u16string Name;
    const char *Fat;
    bool Lossy;
  } Cases[] = {
      {u"readme", "README  ", false},
      {u"a.b c", "ABC     ", false},
      {u"x+y", "X_Y     ", true},
      {u"\u4e2d1", "_1      ", true},
      {u"longername12", "LONGERNA", false},
  };
  for (auto &C : Cases) {
    // The ninth byte stays NUL, since the call is given a size of 8, and lets EXPECT_STREQ read
    // the field as a string.
    char Fat[9] = "        ";
    EXPECT_EQ(C.Lossy, Collation->StrToFat(Collation, C.Name.data(), 8, Fat) != FALSE);
    EXPECT_STREQ(C.Fat, Fat);
  }
  // The 'X' lies past the size of 4 passed below, so it would show up in Back if the conversion
  // read too far.
  char Fat[] = {'A', 'B', '\xC9', ' ', 'X'};
  CHAR16 Back[8];
  Collation->FatToStr(Collation, 4, Fat, Back);
  EXPECT_EQ(std::u16string(u"AB\u00c9 "), std::u16string(Back));
}

TEST(UnicodeCollation, OffersBothLanguageForms) {
  EXPECT_STREQ("en", host::UnicodeCollation2Protocol()->SupportedLanguages);
  EXPECT_STREQ("eng", host::UnicodeCollationProtocol()->SupportedLanguages);
}

}  // namespace
