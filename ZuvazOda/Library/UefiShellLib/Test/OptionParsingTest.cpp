// A command's arguments against its option table: kinds, values, positions,
// the built-in "-b" and "-?", unknown flags with the problem text, and the
// queries.
#include "ShellLibFixture.h"

#include <Library/ShellLib.h>

namespace test {
namespace {

// Parses argument vectors against one shared table and compares the resulting package, written out
// as text, with the expected text. Each case sets the fixture's arguments first, because the
// parser is not handed a vector, then parses, inspects and frees the package. A refused vector
// gives no package but a problem text, which the caller must free. The later tests query a package
// directly, including the null one an empty vector produces.
const SHELL_OPTION_ROW kTable[] = {
    {u"-r", OptFlag},        {u"-d", OptValue},           {u"-a", OptPrefix},
    {u"-two", OptTwoValues}, {u"-section", OptRestOfLine}, {u"-s", OptSignedValue},
    {u"-sfo", OptFlag},      {u"-verbose", OptFlag},       {nullptr, OptEnd},
};

// The package in argument order: "-d=x" for an option with a value, "-r"
// without one, "@2:x" for positional entry 2.
std::string Describe(const SHELL_OPTION_PACKAGE *Package) {
  std::vector<std::string> Entries;
  // The list starts with the newest entry, so each one is inserted at the front to restore
  // argument order. For "set -d a -d b" the walk meets -d=b, then -d=a, then @0:set.
  for (LIST_LINK *Link = GetFirstNode(Package); !IsListEnd(Package, Link); Link = GetNodeAfter(Package, Link)) {
    auto *Node = BASE_CR(Link, SHELL_OPTION_NODE, Link);
    // A null Name marks a positional entry. A named entry with a null Value is printed without
    // "=", which keeps "-d" lacking its value apart from "-d=a".
    std::string Entry = Node->Name == nullptr ? "@" + std::to_string(Node->Position) + ":" + Narrow(Node->Value)
                                              : Narrow(Node->Name) + (Node->Value ? "=" + Narrow(Node->Value) : "");
    Entries.insert(Entries.begin(), Entry);
  }
  std::string Text;
  for (auto &Entry : Entries) {
    Text += (Text.empty() ? "" : " ") + Entry;
  }
  return Text;
}

struct ParseCase {
  std::vector<std::u16string> Arguments;
  bool AllowNumbers;
  EFI_STATUS Status;
  std::string Package;   // or the problem text on EFI_VOLUME_CORRUPTED
};

class OptionParsing : public ShellLibTest {};

TEST_F(OptionParsing, SortsArgumentsIntoOptionsValuesAndPositions) {
  // A value option followed by another flag stays without a value, but OptRestOfLine swallows even
  // "-verbose". A caret before a dash is dropped and makes the argument positional; other carets
  // stay. Table names match in any case, so "-SFO" passes, while the built-in "-b" does not accept
  // "-B". With numbers allowed "-5" is positional, yet "-08:00" is taken only as the value of an
  // OptSignedValue option.
  const ParseCase kCases[] = {
      {{u"ls", u"-r", u"-r"}, false, EFI_SUCCESS, "@0:ls -r -r"},
      {{u"set", u"-d", u"a", u"-d", u"b"}, false, EFI_SUCCESS, "@0:set -d=a -d=b"},
      {{u"cmd", u"-d"}, false, EFI_SUCCESS, "@0:cmd -d"},
      {{u"cmd", u"-d", u"-r"}, false, EFI_SUCCESS, "@0:cmd -d -r"},
      {{u"cmd", u"-zz"}, false, EFI_VOLUME_CORRUPTED, "-zz"},
      {{u"cmd", u"-5"}, false, EFI_VOLUME_CORRUPTED, "-5"},
      {{u"cmd", u"-5", u"+0x1F", u"-"}, true, EFI_SUCCESS, "@0:cmd @1:-5 @2:+0x1F @3:-"},
      {{u"cmd", u"/5"}, true, EFI_VOLUME_CORRUPTED, "/5"},
      {{u"cmd", u"-d", u"5"}, true, EFI_SUCCESS, "@0:cmd -d=5"},
      {{u"timezone", u"-s", u"-08:00"}, true, EFI_SUCCESS, "@0:timezone -s=-08:00"},
      {{u"cmd", u"-d", u"-08:00"}, true, EFI_VOLUME_CORRUPTED, "-08:00"},
      {{u"cmd", u"^-file", u"^x", u"-d", u"^y"}, false, EFI_SUCCESS, "@0:cmd @1:-file @2:^x -d=^y"},
      {{u"help", u"-section", u"NAME", u"MORE"}, false, EFI_SUCCESS, "@0:help -section=NAME MORE"},
      {{u"help", u"-section", u"NAME", u"-verbose"}, false, EFI_SUCCESS, "@0:help -section=NAME -verbose"},
      {{u"cmd", u"-two", u"x", u"y", u"z"}, false, EFI_SUCCESS, "@0:cmd -two=x y @1:z"},
      {{u"ls", u"-ahs", u"-AHS"}, false, EFI_SUCCESS, "@0:ls -ahs -AHS"},
      {{u"ls", u"-SFO", u"-b", u"-?"}, false, EFI_SUCCESS, "@0:ls -SFO -b -?"},
      {{u"ls", u"-B"}, false, EFI_VOLUME_CORRUPTED, "-B"},
  };
  for (const ParseCase &Case : kCases) {
    SetArguments(Case.Arguments);
    SHELL_OPTION_PACKAGE *Package = nullptr;
    CHAR16 *Problem = nullptr;
    EFI_STATUS Status = ShellParseCommandOptions(kTable, &Package, &Problem, TRUE, Case.AllowNumbers);
    std::string Seen = Status == EFI_VOLUME_CORRUPTED ? Narrow(Problem) : Describe(Package);
    // The message prints the second argument, so each row needs at least two.
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Arguments[1].c_str());
    EXPECT_EQ(Seen, Case.Package);
    if (Status == EFI_VOLUME_CORRUPTED) {
      EXPECT_EQ(Package, nullptr);
    }
    if (Problem != nullptr) {
      ReleasePool(Problem);
    }
    // After a refused row this is called with a null package.
    ShellFreeOptionPackage(Package);
  }
}

TEST_F(OptionParsing, QueriesAnswerFromTheNewestEntry) {
  SetArguments({u"ls", u"-d", u"a", u"-d", u"b", u"-ahs", u"-r", u"x", u"y"});
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  ASSERT_EQ(ShellParseCommandOptions(kTable, &Package, &Problem, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Narrow(ShellGetOptionValue(Package, u"-d")), "b");
  // A prefix option's value is the rest of its own argument: "-ahs" asked for as "-a" gives "hs".
  EXPECT_EQ(Narrow(ShellGetOptionValue(Package, u"-a")), "hs");
  EXPECT_EQ(Narrow(ShellGetOptionValue(Package, u"-A")), "hs");
  EXPECT_TRUE(ShellHasOption(Package, u"-R"));
  EXPECT_FALSE(ShellHasOption(Package, u"-sfo"));
  // A flag that is present also gives null here, so only ShellHasOption tells it from an absent
  // one.
  EXPECT_EQ(ShellGetOptionValue(Package, u"-r"), nullptr);
  // The command name counts as position 0, so "ls", "x" and "y" make three and the last index is
  // 2.
  EXPECT_EQ(ShellCountPositionals(Package), 3u);
  EXPECT_EQ(Narrow(ShellGetPositional(Package, 2)), "y");
  EXPECT_EQ(ShellGetPositional(Package, 3), nullptr);
  EXPECT_FALSE(PageBreakEnabled);
  ShellFreeOptionPackage(Package);
}

TEST_F(OptionParsing, PageBreakOnDashBAndEmptyVectors) {
  SetArguments({u"ls", u"-b"});
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  ASSERT_EQ(ShellParseCommandOptions(kTable, &Package, &Problem, TRUE, FALSE), EFI_SUCCESS);
  // "-b" has no row in kTable, yet it is accepted and turns page breaks on.
  EXPECT_TRUE(PageBreakEnabled);
  ShellFreeOptionPackage(Package);

  SetArguments({});
  // Cleared because it still holds the freed package, which would hide whether the empty vector
  // yields null.
  Package = nullptr;
  EXPECT_EQ(ShellParseCommandOptions(kTable, &Package, &Problem, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Package, nullptr);
  // The queries treat a null package as an empty one, so a command run without arguments can ask
  // as usual.
  EXPECT_FALSE(ShellHasOption(nullptr, u"-r"));
  EXPECT_EQ(ShellGetOptionValue(nullptr, u"-d"), nullptr);
  EXPECT_EQ(ShellGetPositional(nullptr, 0), nullptr);
  EXPECT_EQ(ShellCountPositionals(nullptr), 0u);
}

}  // namespace
}  // namespace test
