// The command line before it runs: the caret-aware scans, comments, the
// splitting into arguments and the expansion of aliases, variables and help
// requests.
#include "ShellCoreFixture.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

#include "CommandLineExpansion.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"

namespace test {
namespace {

class CommandLineTest : public ShellTest {
 protected:
  // The line after expansion, or "<error>" for a failure.
  std::u16string Expand(const std::u16string &Line) {
    CHAR16 *Text = (CHAR16 *)AllocatePoolCopy((Line.size() + 1) * sizeof(CHAR16), Line.c_str());
    EFI_STATUS Status = ShellExpandCommandLine(&Text);
    std::u16string Result = EFI_ERROR(Status) ? u"<error>" : Text;
    if (Text != nullptr) {
      ReleasePool(Text);
    }
    EndCommand();
    return Result;
  }
};

// The arguments of a split, and its status.
struct Split {
  EFI_STATUS Status;
  std::vector<std::u16string> Arguments;
};

Split SplitLine(const std::u16string &Line, bool StripQuotes) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  Split Result;
  Result.Status = ShellSplitArguments(Line.c_str(), StripQuotes, &Argv, &Argc);
  for (UINTN Index = 0; Index < Argc; Index++) {
    Result.Arguments.push_back(Argv[Index]);
  }
  ShellFreeArguments(Argv, Argc);
  return Result;
}

SHELL_STATUS EFIAPI NoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

std::u16string Repeated(const std::u16string &Text, size_t Times) {
  std::u16string Result;
  for (size_t Index = 0; Index < Times; Index++) {
    Result += Text;
  }
  return Result;
}

TEST_F(ShellTest, ScansStepOverTheCaretAndWhatFollowsIt) {
  struct Case {
    std::u16string Text;
    const CHAR16 *List;
    size_t Expected;
  };
  const Case Cases[] = {
      {u"abc d", u" ", 3},      {u"a^ b c", u" ", 4}, {u"abc", u" ", 3},
      {u"ab^", u" ", 3},        {u"^^ x", u" ", 2},   {u"a^\"b\" c", u" \"", 4},
  };
  for (const Case &Each : Cases) {
    // Exactly the text and its terminator: a scan past the end is caught.
    std::vector<CHAR16> Exact(Each.Text.begin(), Each.Text.end());
    Exact.push_back(0);
    EXPECT_EQ(ShellFindFirstOf(Exact.data(), Each.List, u'^') - Exact.data(), (ptrdiff_t)Each.Expected)
        << Narrow(Each.Text);
  }
  const CHAR16 *Text = u"a^%b%";
  EXPECT_EQ(ShellFindNextUnescaped(Text, u"%", TRUE), Text + 4);
  EXPECT_EQ(ShellFindNextUnescaped(Text, u"%", FALSE), Text + 2);
  EXPECT_EQ(ShellFindNextUnescaped(Text + 2, u"%", TRUE), Text + 2) << "the first character has no caret before it";
  EXPECT_EQ(ShellFindNextUnescaped(u"a^%", u"%", TRUE), nullptr);
  const CHAR16 *Pairs = u"^%a%%a";
  EXPECT_EQ(ShellFindNextUnescaped(Pairs, u"%a", TRUE), Pairs + 4);
  EXPECT_EQ(ShellFindNextUnescaped(Pairs, u"%a%%a%", TRUE), nullptr);
  EXPECT_EQ(ShellFindNextUnescaped(nullptr, u"%", TRUE), nullptr);
}

TEST_F(ShellTest, CommentsEndAtTheFirstUnescapedHash) {
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"echo a # b", u"echo a "},
      {u"echo \"a#b\"", u"echo \"a"},
      {u"echo a^#b", u"echo a^#b"},
      {u"#all", u""},
      {u"a^#b#c", u"a^#b"},
      {u"a^", u"a^"},
  };
  for (const auto &[Line, Expected] : Cases) {
    std::u16string Copy = Line;
    ShellStripComment(Copy.data());
    EXPECT_EQ(std::u16string(Copy.c_str()), Expected) << Narrow(Line);
  }
  std::u16string Blanks = u" \t a b \t ";
  ShellTrimBlanks(Blanks.data());
  EXPECT_EQ(std::u16string(Blanks.c_str()), u"a b");
}

TEST_F(ShellTest, ArgumentsSplitAtBlanksOutsideQuotes) {
  struct Case {
    std::u16string Line;
    bool StripQuotes;
    EFI_STATUS Status;
    std::vector<std::u16string> Arguments;
  };
  const Case Cases[] = {
      {u"   ", true, EFI_SUCCESS, {}},
      {u"cmd a  b", true, EFI_SUCCESS, {u"cmd", u"a", u"b"}},
      {u"cmd \"a  b\"", true, EFI_SUCCESS, {u"cmd", u"a  b"}},
      {u"cmd \"a  b\"", false, EFI_SUCCESS, {u"cmd", u"\"a  b\""}},
      {u"cmd a\"b c\"d", true, EFI_SUCCESS, {u"cmd", u"ab cd"}},
      {u"cmd a^ b", true, EFI_SUCCESS, {u"cmd", u"a b"}},
      {u"cmd ^\"a b^\"", true, EFI_SUCCESS, {u"cmd", u"\"a", u"b\""}},
      {u"cmd \"x^\"y\"", true, EFI_SUCCESS, {u"cmd", u"x\"y"}},
      {u"cmd a\tb", true, EFI_SUCCESS, {u"cmd", u"a\tb"}},
      {u"\tcmd\t", true, EFI_SUCCESS, {u"cmd"}},
      {u"a^^b c^", true, EFI_SUCCESS, {u"a^b", u"c"}},
      {u"cmd \"abc", true, EFI_INVALID_PARAMETER, {u"cmd"}},
      {u" cmd  a ", true, EFI_SUCCESS, {u"cmd", u"a"}},
  };
  for (const Case &Each : Cases) {
    Split Result = SplitLine(Each.Line, Each.StripQuotes);
    EXPECT_EQ(Result.Status, Each.Status) << Narrow(Each.Line);
    EXPECT_EQ(Result.Arguments, Each.Arguments) << Narrow(Each.Line);
  }
  // Many arguments, and arguments longer than a short line: every one
  // taken, also those before a quote that is never closed.
  std::vector<std::u16string> Many;
  std::u16string ManyLine;
  for (int Index = 0; Index < 40; Index++) {
    Many.push_back(Index == 17 ? std::u16string(300, u'x') : u"a" + std::u16string(Index % 5 + 1, u'0' + Index % 10));
    ManyLine += (Index == 0 ? u"" : u" ") + Many.back();
  }
  Split Result = SplitLine(ManyLine, true);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Arguments, Many);
  Result = SplitLine(ManyLine + u" \"open", true);
  EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result.Arguments, Many);
  CHAR16 **Argv = (CHAR16 **)1;
  UINTN Argc = 7;
  EXPECT_EQ(ShellSplitArguments(nullptr, TRUE, &Argv, &Argc), EFI_SUCCESS);
  EXPECT_EQ(Argv, nullptr);
  EXPECT_EQ(Argc, 0u);
}

TEST_F(ShellTest, NextArgumentStaysInsideTheBufferItIsGiven) {
  std::u16string Line = u"abcdef gh";
  CHAR16 *Walker = Line.data();
  CHAR16 Small[4];
  EXPECT_EQ(ShellNextArgument(&Walker, Small, sizeof(Small), TRUE), EFI_BUFFER_TOO_SMALL);
  CHAR16 Room[3];
  EXPECT_EQ(ShellNextArgument(&Walker, Room, sizeof(Room), TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Room), u"gh");
  EXPECT_EQ(ShellNextArgument(&Walker, Room, sizeof(Room), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, nullptr);
}

TEST_F(ShellTest, RestoringArgumentsFreesTheCommandsAndPutsTheOldOnesBack) {
  CHAR16 *Saved[] = {const_cast<CHAR16 *>(u"shell")};
  Parameters.Argv = Saved;
  Parameters.Argc = 1;
  CHAR16 **OldArgv = Parameters.Argv;
  UINTN OldArgc = Parameters.Argc;
  ASSERT_EQ(ShellSplitArguments(u"cmd one two", TRUE, &Parameters.Argv, &Parameters.Argc), EFI_SUCCESS);
  EXPECT_EQ(Parameters.Argc, 3u);
  EXPECT_EQ(Parameters.Argv[3], nullptr);
  EXPECT_EQ(ShellRestoreArguments(&Parameters, &OldArgv, &OldArgc), EFI_SUCCESS);
  EXPECT_EQ(Parameters.Argv, Saved);
  EXPECT_EQ(Parameters.Argc, 1u);
  EXPECT_EQ(OldArgv, nullptr);
  EXPECT_EQ(OldArgc, 0u);
  Parameters = {};
}

TEST_F(CommandLineTest, UnreplacedReferencesGoUnlessAQuoteStandsBetween) {
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"echo %nosuchvar%", u"echo "},
      {u"echo 100%", u"echo 100%"},
      {u"echo %a b%", u"echo %a b%"},
      {u"echo %1x%", u"echo %1x%"},
      {u"echo %_x1%y", u"echo y"},
      {u"echo \"%x%\" z", u"echo \"\" z"},
      {u"echo %a\"b% c", u"echo %a\"b% c"},
      {u"echo \"%x% %y%", u"echo \"%x% %y%"},
      {u"echo ^%x% %y%", u"echo ^%x% %y%"},
      {u"%a%%b%", u""},
      // A pair removed before a caret, before quotes that pair up again,
      // and many removed ahead of a quote far along the line.
      {u"%a%^%b%%c%", u"^%b%%c%"},
      {u"\"%a%\"%b%\"%c%", u"\"\"\"%c%"},
      {Repeated(u"%a%", 1000) + u"x\"%b%", u"x\"%b%"},
  };
  for (const auto &[Line, Expected] : Cases) {
    std::u16string Copy = Line;
    ShellRemoveUnreplacedReferences(Copy.data());
    EXPECT_EQ(std::u16string(Copy.c_str()), Expected) << Narrow(Line);
  }
}

TEST_F(CommandLineTest, ExpansionReplacesAliasesVariablesAndHelpRequests) {
  ASSERT_EQ(EfiShellSetEnv(u"path", u"fs0:\\tools", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"two", u"a b", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetAlias(u"ls -l", u"ll", FALSE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddBuiltin(u"ls", NoCommand, nullptr, 0, u"", FALSE, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetAlias(u"echo never", u"ls", FALSE, TRUE), EFI_SUCCESS);
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"  echo %path%  ", u"echo fs0:\\tools"},
      {u"echo ^%path^%", u"echo %path%"},
      {u"echo %nosuchvar%", u"echo"},
      {u"echo 100%", u"echo 100%"},
      {u"echo %PATH%", u"echo"},
      {u"echo %two%%two%", u"echo a ba b"},
      {u"ll fs0:", u"ls -l fs0:"},
      {u"ll", u"ls -l"},
      {u"echo ll", u"echo ll"},
      {u"ls x", u"ls x"},
      {u"ls -?", u"help ls -?"},
      {u"ls -?x", u"help ls -?x"},
      {u"ls a-?", u"ls a-?"},
      {u"ls \"-?\"", u"help ls \"-?\""},
      {u"ls \"-? ", u"ls \"-?"},
  };
  for (const auto &[Line, Expected] : Cases) {
    EXPECT_EQ(Expand(Line), Expected) << Narrow(Line);
  }
}

TEST_F(CommandLineTest, ExpansionGrowsForLongValuesInsteadOfCuttingThem) {
  std::u16string Long(5000, u'x');
  ASSERT_EQ(EfiShellSetEnv(u"v", Long.c_str(), TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"w", u"%v%%v%", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Expand(u"%v% %v%"), Long + u" " + Long);
  // The value of v brings references to w in after w's turn: removed.
  EXPECT_EQ(Expand(u"%w%"), u"");
}

// Variables are replaced in the order of the environment list, whichever
// way a reference is found: a value that brings in a reference to a later
// variable gets it replaced, a name may hold a '%', and a line of many
// references (looked up by walking every variable) ends the same.
TEST_F(CommandLineTest, ReferencesAreReplacedInTheOrderOfTheEnvironment) {
  ASSERT_EQ(EfiShellSetEnv(u"first", u"%second%", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"second", u"2", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"odd%name", u"odd", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"last", u"%first%", TRUE), EFI_SUCCESS);
  std::u16string Many, ManyExpected;
  for (int Index = 0; Index < 10; Index++) {
    Many += u"%first%^%second%";
    ManyExpected += u"2%second%";
  }
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"echo %first%", u"echo 2"},
      {u"echo %last%", u"echo"},
      {u"echo %odd%name% %odd%", u"echo odd"},
      {u"echo %second%first%", u"echo 2second%"},
      {u"echo " + Many, u"echo " + ManyExpected},
      {u"echo %last% " + Many, u"echo  " + ManyExpected},
  };
  for (const auto &[Line, Expected] : Cases) {
    EXPECT_EQ(Expand(Line), Expected) << Narrow(Line);
  }
}

// A line of many references takes the same turns as a short one: the same
// line behind a row of references to no variable (which are taken out again)
// ends the same. The cases: pairs that share a sign (the name earlier in the
// list takes it, one name goes left to right), a name that begins another,
// escaped and single signs, values that bring in a pair or end in a caret, a
// name that holds a '%', and a replacement that joins the text around it
// into the name of a variable later or earlier in the list.
TEST_F(CommandLineTest, ManyReferencesTakeTheTurnsOfFew) {
  const std::pair<const char16_t *, const char16_t *> Variables[] = {
      {u"c", u"%a%"}, {u"d", u"x^"}, {u"a", u"1"},    {u"b", u"2"},          {u"ab", u"3"},
      {u"r-J", u"late"}, {u"j", u"J"}, {u"pJq", u"joined"}, {u"e%f", u"5"},
  };
  for (const auto &[Name, Value] : Variables) {
    ASSERT_EQ(EfiShellSetEnv(Name, Value, TRUE), EFI_SUCCESS);
  }
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"%a%%b%", u"12"},
      {u"%b%a%", u"%b1"},
      {u"%a%b%", u"1b%"},
      {u"%a%a%a%", u"1a1"},
      {u"%ab% %abc% %a%", u"3  1"},
      {u"^%a% %a%", u"%a% 1"},
      {u"^%a%a%", u"%a1"},
      {u"100% %a%", u"100% 1"},
      {u"%a% 100%", u"1 100%"},
      {u"\"%a%\" %b%", u"\"1\" 2"},
      {u"%c%", u"1"},
      {u"%c%b%", u"1b%"},
      {u"%d%%a%", u"x%a%"},
      {u"%e%f%", u"5"},
      {u"%p%j%q%", u"joined"},
      {u"%r-%j%%", u"%r-J%"},
      {u"%x%j%y%", u""},
  };
  const std::u16string Padding = Repeated(u"%zz% ", 9);
  for (const auto &[Line, Expected] : Cases) {
    EXPECT_EQ(Expand(Line), Expected) << Narrow(Line);
    EXPECT_EQ(Expand(Padding + Line), Expected) << Narrow(Padding + Line);
  }
  // A thousand references, to one name and to as many names.
  std::u16string Distinct, DistinctExpected;
  for (int Index = 0; Index < 1000; Index++) {
    const std::u16string Name = u"v" + std::u16string(1, u'a' + Index % 26) + std::u16string(1, u'a' + Index / 26);
    ASSERT_EQ(EfiShellSetEnv(Name.c_str(), Name.substr(1).c_str(), TRUE), EFI_SUCCESS);
    Distinct += u"%" + Name + u"%";
    DistinctExpected += Name.substr(1);
  }
  EXPECT_EQ(Expand(Repeated(u"%b%", 1000)), Repeated(u"2", 1000));
  EXPECT_EQ(Expand(Distinct), DistinctExpected);
}

TEST_F(CommandLineTest, ForLoopVariablesOfTheRunningScript) {
  auto *Script = (SHELL_SCRIPT_RECORD *)AllocateClearedPool(sizeof(SHELL_SCRIPT_RECORD));
  InitListHead(&Script->Lines);
  InitListHead(&Script->ForVariables);
  auto *Variable = (SHELL_ALIAS_ENTRY *)AllocateClearedPool(sizeof(SHELL_ALIAS_ENTRY));
  Variable->Alias = (CHAR16 *)AllocatePoolCopy(sizeof(u"%a"), u"%a");
  Variable->CommandString = (CHAR16 *)AllocatePoolCopy(sizeof(u"value"), u"value");
  InsertListTail(&Script->ForVariables, &Variable->Link);
  ASSERT_EQ(ShellCommandPushPopScript(Script), Script);
  EXPECT_EQ(EfiShellBatchIsActive(), TRUE);

  EXPECT_EQ(Expand(u"echo %a"), u"echo value");
  EXPECT_EQ(Expand(u"echo ^%a"), u"echo %a");
  EXPECT_EQ(Expand(u"echo %A"), u"echo %A");

  RemoveListEntry(&Variable->Link);
  ReleasePool(Variable->Alias);
  ReleasePool(Variable->CommandString);
  ReleasePool(Variable);
  EXPECT_EQ(ShellCommandPushPopScript(nullptr), nullptr);
  EXPECT_EQ(EfiShellBatchIsActive(), FALSE);
}

}  // namespace
}  // namespace test

