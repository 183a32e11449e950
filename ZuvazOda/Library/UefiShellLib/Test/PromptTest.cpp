// Questions to the user answered by scripted keys: the answer sets of each
// kind, free text, and a break while waiting.
#include "ShellLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace test {
namespace {

// Keys are queued with Type, ShellAskUser consumes them, and the tests then compare the answer
// and, for the fixed kinds, the echoed screen row. An answer comes back in pool memory that the
// test releases.
class Prompts : public ShellLibTest {};

// Keys outside a kind's set are echoed and passed over: "xY" shows both letters, yet Y gives the
// answer, in either case. The kind 9 lies outside the named ones and behaves like yes or no.
TEST_F(Prompts, EachKindTakesOnlyItsKeys) {
  struct {
    SHELL_PROMPT_KIND Kind;
    const char *Keys;
    SHELL_PROMPT_ANSWER Answer;
    const char *Echo;
  } const kCases[] = {
      {PromptYesNo, "xY", AnswerYes, "Q? xY"},
      {PromptYesNo, "n", AnswerNo, "Q? n"},
      {PromptYesNoCancel, "c", AnswerCancel, "Q? c"},
      {PromptQuitContinue, "q", AnswerQuit, "Q? q"},
      {PromptQuitContinue, "<ENTER>", AnswerContinue, "Q?"},
      {PromptQuitContinue, "z", AnswerContinue, "Q? z"},
      {PromptEnterContinue, "yn<ENTER>", AnswerContinue, "Q? yn"},
      {PromptYesNoAllCancel, "<TAB>a", AnswerAll, "Q? a"},
      {(SHELL_PROMPT_KIND)9, "cN", AnswerNo, "Q? cN"},
  };
  // The console stops looking for keys once the script has run out, so
  // every case's keys are queued first.
  for (const auto &Case : kCases) {
    Type(Case.Keys);
  }
  size_t Line = 0;
  for (const auto &Case : kCases) {
    Out.SetCursorPosition(0, Line);
    VOID *Response = nullptr;
    ASSERT_EQ(ShellAskUser(Case.Kind, u"Q? ", &Response), EFI_SUCCESS) << Case.Keys;
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<SHELL_PROMPT_ANSWER *>(Response), Case.Answer) << Case.Keys;
    EXPECT_EQ(Row(Line), Case.Echo);
    ReleasePool(Response);
    // The next question starts below wherever the cursor was left, so rows cannot overlap.
    Line = Out.Mode().CursorRow + 1;
  }
  EXPECT_TRUE(Keys.empty());
}

TEST_F(Prompts, FreeTextIsTheKeysUpToEnter) {
  Type("ab<ENTER><ENTER>");
  VOID *Response = nullptr;
  ASSERT_EQ(ShellAskUser(PromptFreeText, nullptr, &Response), EFI_SUCCESS);
  EXPECT_EQ(Narrow(static_cast<CHAR16 *>(Response)), "ab");
  ReleasePool(Response);

  // The second Enter is an empty answer, which yields no buffer; the released pointer is cleared
  // first.
  Response = nullptr;
  ASSERT_EQ(ShellAskUser(PromptFreeText, nullptr, &Response), EFI_SUCCESS);
  EXPECT_EQ(Response, nullptr);
}

TEST_F(Prompts, ABreakEndsThePromptWithoutAnAnswer) {
  // No keys are queued, so the break signalled beforehand is what ends the wait.
  ASSERT_EQ(gBS->SignalEvent(Shell.ExecutionBreak), EFI_SUCCESS);
  VOID *Response = nullptr;
  EXPECT_EQ(ShellAskUser(PromptYesNoCancel, u"Sure? ", &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*static_cast<SHELL_PROMPT_ANSWER *>(Response), AnswerNone);
  ReleasePool(Response);
}

}  // namespace
}  // namespace test
