// dh's reading of GUID texts: five groups of hexadecimal digits, nothing
// more and nothing less.
#include <gtest/gtest.h>

#include <Library/BaseMemoryLib.h>

#include "../GuidText.h"

namespace test {
namespace {

// Runs ParseGuidText over a table of texts and checks each status, and the GUID as well where the
// text must parse. The refused texts cover braces, lengths of 35 and 37, a dash one place too
// late, a letter beyond F, blanks for dashes, an empty text and a null one.
TEST(ParseGuidTextTest, TakesOnlyTheFiveGroupForm) {
  // Both accepted texts spell this GUID, one in capitals and one in small letters.
  constexpr EFI_GUID kLoadedImage = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  struct Case {
    const char16_t *Text;
    bool Parses;
  } Cases[] = {
      {u"5B1B31A1-9562-11D2-8E3F-00A0C969723B", true},
      {u"5b1b31a1-9562-11d2-8e3f-00a0c969723b", true},
      {u"{5B1B31A1-9562-11D2-8E3F-00A0C969723B}", false},
      {u"5B1B31A1-9562-11D2-8E3F-00A0C969723", false},
      {u"5B1B31A1-9562-11D2-8E3F-00A0C969723B0", false},
      {u"5B1B31A19-562-11D2-8E3F-00A0C969723B", false},
      {u"5B1B31A1-9562-11D2-8E3F-00A0C969723G", false},
      {u"5B1B31A1 9562 11D2 8E3F 00A0C969723B", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case &C : Cases) {
    EFI_GUID Guid = {};
    const EFI_STATUS Status = ParseGuidText(C.Text, &Guid);
    EXPECT_EQ(Status, C.Parses ? EFI_SUCCESS : EFI_UNSUPPORTED) << (C.Text != nullptr ? "text" : "NULL");
    if (C.Parses) {
      EXPECT_TRUE(CompareGuid(&Guid, &kLoadedImage));
    }
  }
}

}  // namespace
}  // namespace test
