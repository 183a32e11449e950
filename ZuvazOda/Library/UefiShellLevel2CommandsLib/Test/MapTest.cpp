// map's searches of a device's ';'-separated names and its check of new
// names.
#include "SupportLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

#include <string>

#include "../Map.h"

namespace test {
namespace {

// Runs SearchMapList over a table of lists and targets, and IsAlphaNumericName over short names
// with differing lengths. The fixture locates the collation protocol before each test. Matches are
// compared as 16-bit strings; the narrowing here only makes the failure messages readable.
std::string Ascii(const char16_t *Text) { return std::string(Text, Text + std::u16string(Text).size()); }

class MapListTest : public SupportLibTest {
 protected:
  MapListTest() { EXPECT_EQ(ShellCommandLibEnsureCollation(), EFI_SUCCESS); }
  // Drops the pointer so that the next fixture locates the protocol again.
  ~MapListTest() override { mCollation = nullptr; }
};

// A wildcard target ignores case but must cover the whole item: "hd*" finds "HD0a1:", while "fs0"
// misses "FS0:" for want of the colon. Stripping affects only the comparison, so the match still
// comes back as "BLK12:".
TEST_F(MapListTest, SearchMapList) {
  struct Case {
    const char16_t *List;
    const char16_t *Target;
    bool Wildcards;
    bool Strip;
    const char16_t *Match;  // NULL for no match
  } Cases[] = {
      {u"FS0:;HD0a1:;first:", u"hd*", true, false, u"HD0a1:"},
      {u"FS0:;HD0a1:;first:", u"FIRST:", true, false, u"first:"},
      {u"FS0:;HD0a1:", u"fs0", true, false, nullptr},
      // Exact comparisons are case-sensitive; stripping drops trailing
      // digits and ':' before comparing.
      {u"FS0:;BLK12:", u"BLK", false, true, u"BLK12:"},
      {u"FS0:;BLK12:", u"blk", false, true, nullptr},
      {u"FS0:", u"FS0:", false, false, u"FS0:"},
      {u"FS0:", u"FS", false, false, nullptr},
      {u"HD0a0b:", u"HD*", true, true, u"HD0a0b:"},
      // Empty items are passed over.
      {u";;FS1:;", u"FS1:", false, false, u"FS1:"},
      {u"", u"*", true, false, nullptr},
  };
  for (const Case &C : Cases) {
    CHAR16 *Match = nullptr;
    BOOLEAN Found = SearchMapList(C.List, C.Target, &Match, C.Wildcards, C.Strip);
    EXPECT_EQ(Found != FALSE, C.Match != nullptr) << Ascii(C.List) << " " << Ascii(C.Target);
    if (C.Match != nullptr && Match != nullptr) {
      EXPECT_EQ(std::u16string(Match), C.Match);
    }
    // The match is a pool copy that belongs to the caller.
    if (Match != nullptr) {
      ReleasePool(Match);
    }
  }
  // A null result pointer is allowed when only the answer matters.
  EXPECT_TRUE(SearchMapList(u"FS0:", u"FS0:", nullptr, FALSE, FALSE));
}

TEST_F(MapListTest, NewNamesAreLettersAndDigits) {
  EXPECT_TRUE(IsAlphaNumericName(u"floppy2", 7));
  // The length limits the check, so the "-" after two characters is not looked at; in the next
  // case the terminator ends it before 10.
  EXPECT_TRUE(IsAlphaNumericName(u"ab-", 2));
  EXPECT_TRUE(IsAlphaNumericName(u"ab", 10));
  EXPECT_FALSE(IsAlphaNumericName(u"fl-oppy", 7));
  EXPECT_FALSE(IsAlphaNumericName(u"a b", 3));
}

}  // namespace
}  // namespace test
