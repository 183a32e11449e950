// help's sorted name list: case-insensitive order, equal names kept in the
// order they came.
#include "SupportLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

#include <string>
#include <vector>

#include "../Help.h"

namespace test {
namespace {

// Drives HelpListInsertName through a fixture that owns the list and its byte size. The
// constructor sets up the collation that the insertion compares with; the destructor frees the
// list and clears that pointer again. Names reads the packed buffer back into strings for
// comparison.
class HelpListTest : public SupportLibTest {
 protected:
  HelpListTest() { EXPECT_EQ(ShellCommandLibEnsureCollation(), EFI_SUCCESS); }
  ~HelpListTest() override {
    if (List != nullptr) {
      ReleasePool(List);
    }
    mCollation = nullptr;
  }
  // The names of the list up to its end.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> Result;
    for (UINTN Offset = 0; Offset < Size;) {
      std::u16string Name = (const CHAR16 *)((const UINT8 *)List + Offset);
      if (Name.empty()) {
        break;
      }
      Result.push_back(Name);
      Offset += (Name.size() + 1) * sizeof(CHAR16);
    }
    return Result;
  }
  CHAR16 *List = nullptr;
  UINTN Size = 0;
};

// The three spellings of cd compare equal and so must stay in order of arrival. The empty and the
// null name must add nothing, which the size check confirms: 12 + 18 + 10 + 6 + 8 = 54 bytes,
// terminators included.
TEST_F(HelpListTest, NamesGoInCollationOrderAndDuplicatesStay) {
  for (const char16_t *Name : {u"ls", u"cd", u"Map", u"help", u"CD", u"", u"alias", u"cd"}) {
    HelpListInsertName(&List, &Size, Name);
  }
  HelpListInsertName(&List, &Size, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"alias", u"cd", u"CD", u"cd", u"help", u"ls", u"Map"}));
  EXPECT_EQ(Size, sizeof(u"alias") + 3 * sizeof(u"cd") + sizeof(u"help") + sizeof(u"ls") + sizeof(u"Map"));
}

}  // namespace
}  // namespace test
