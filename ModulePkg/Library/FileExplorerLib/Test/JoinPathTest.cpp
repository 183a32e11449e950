// The paths the file explorer makes of a directory and a name: the
// backslash between them, and the "." and ".." elements it folds or keeps.
#include "SupportLibFixture.h"

#include <Library/FileExplorerLib.h>
#include <Library/MemoryAllocationLib.h>

#include <string>

namespace {

class JoinExplorerPathTest : public test::SupportLibTest {};

TEST_F(JoinExplorerPathTest, FoldsDotElementsAndKeepsATrailingDotDot) {
  struct Case {
    const char16_t *Dir, *Name, *Joined;
  } Cases[] = {
      {u"\\", u"EFI", u"\\EFI"},                    // no second backslash after the root
      {u"\\EFI", u"BOOT", u"\\EFI\\BOOT"},
      {u"\\EFI", u"..", u"\\EFI\\.."},              // the file system resolves it
      {u"\\EFI", u".", u"\\EFI\\."},
      {u"\\A\\.", u"B", u"\\A\\B"},                 // A, dot, B
      {u"\\A\\..", u"B", u"\\B"},                   // A, dot-dot, B
      {u"\\A\\B\\..", u"C", u"\\A\\C"},
      {u"\\A\\.\\.", u"B", u"\\A\\B"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Joined, C.Joined + std::char_traits<char16_t>::length(C.Joined)));
    CHAR16 *Joined = JoinExplorerPath(C.Dir, C.Name);
    ASSERT_NE(nullptr, Joined);
    EXPECT_EQ(std::u16string(C.Joined), std::u16string(Joined));
    ReleasePool(Joined);
  }
  EXPECT_TRUE(Asserts().empty());
}

}  // namespace
