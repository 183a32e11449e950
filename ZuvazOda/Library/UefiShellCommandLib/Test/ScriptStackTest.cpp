// The script stack: push and pop order, and a record freed with its lines,
// their loop state, its loop variables and its partly filled arguments.
#include "ShellLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

namespace test {
namespace {

class ScriptStack : public ShellLibTest {
 protected:
  static CHAR16 *Copy(const char16_t *Text) {
    return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
  }
  // A pool record with its name, two argument slots (the second empty) and
  // one line that holds loop state.
  static SHELL_SCRIPT_RECORD *NewScript(const char16_t *Name) {
    auto *Script = static_cast<SHELL_SCRIPT_RECORD *>(AllocateClearedPool(sizeof(SHELL_SCRIPT_RECORD)));
    Script->ScriptName = Copy(Name);
    Script->Argc = 2;
    Script->Argv = static_cast<CHAR16 **>(AllocateClearedPool(2 * sizeof(CHAR16 *)));
    Script->Argv[0] = Copy(Name);
    InitListHead(&Script->Lines);
    InitListHead(&Script->ForVariables);
    auto *Line = static_cast<SHELL_SCRIPT_LINE *>(AllocateClearedPool(sizeof(SHELL_SCRIPT_LINE)));
    Line->LineNumber = 1;
    Line->Text = Copy(u"for %a in x");
    Line->LoopData = AllocateClearedPool(64);
    InsertListTail(&Script->Lines, &Line->Link);
    auto *Variable = static_cast<SHELL_ALIAS_ENTRY *>(AllocateClearedPool(sizeof(SHELL_ALIAS_ENTRY)));
    Variable->Alias = Copy(u"%a");
    Variable->CommandString = Copy(u"x");
    InsertListTail(&Script->ForVariables, &Variable->Link);
    return Script;
  }
};

TEST_F(ScriptStack, PopsInReverseOrderAndFreesWhatItHolds) {
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
  SHELL_SCRIPT_RECORD *A = NewScript(u"a.nsh");
  SHELL_SCRIPT_RECORD *B = NewScript(u"b.nsh");
  EXPECT_EQ(ShellCommandPushPopScript(A), A);
  EXPECT_EQ(ShellCommandPushPopScript(B), B);
  EXPECT_EQ(ShellCommandCurrentScript(), B);
  EXPECT_EQ(ShellCommandPushPopScript(nullptr), A);
  EXPECT_EQ(ShellCommandCurrentScript(), A);
  EXPECT_EQ(ShellCommandPushPopScript(nullptr), nullptr);
  EXPECT_EQ(ShellCommandPushPopScript(nullptr), nullptr);
  ShellCommandFreeScript(nullptr);
  // A record left on the stack is freed by the library's end.
  ShellCommandPushPopScript(NewScript(u"c.nsh"));
}

}  // namespace
}  // namespace test
