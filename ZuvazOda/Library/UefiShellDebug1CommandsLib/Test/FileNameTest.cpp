// The editors' file-name check: the last component's length counts, not the
// path's, and the characters no file name may hold are refused anywhere.
#include "SupportLibFixture.h"

#include <string>

#include "../UefiShellDebug1CommandsLib.h"

namespace test {
namespace {

struct NameCase {
  std::u16string Name;
  bool Usable;
};

class UsableFileName : public SupportLibTest {};

TEST_F(UsableFileName, LastComponentAndCharacters) {
  const std::u16string Long255(255, u'a');
  const std::u16string Deep = u"fs0:\\" + std::u16string(300, u'd') + u"\\";
  const NameCase Cases[] = {
      {u"fs0:\\dir\\sub\\file.txt", true},
      {u"file", true},
      {u"fs0:file", true},
      {u"a*b", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a|b", false},
      {u"a/b", false},
      {u"a?b", false},
      {u"a\"b", false},
      {u"a\tb", false},
      {u"fs0:\\dir\\", false},
      {u"fs0:", false},
      {u"", false},
      {Deep + Long255, true},
      {Deep + Long255 + u"a", false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsUsableFileName(Case.Name.c_str()) != FALSE, Case.Usable) << Case.Name.size();
  }
}

}  // namespace
}  // namespace test
