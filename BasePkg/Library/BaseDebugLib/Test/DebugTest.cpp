// Debug messages and assertion reports, byte for byte as the debug port
// receives them.
#include <HostMachineTest.h>

#include <Library/DebugLib.h>

#include <string>

namespace {

// Feeds the debug macros and the functions beneath them, then compares the text captured by the
// machine model with an exact string. Expected texts end in "\r\n" because the formatter expands
// each "\n". Tests that make several checks clear the captured output between them, since it
// accumulates. Assertions return here after one debugger wait, which lets a test go on to inspect
// the report.
class Debug : public host::MachineTest {};

int Evaluations = 0;
// The side effect shows whether a macro evaluated its arguments at all, which the printed text
// alone cannot tell.
const char *Counted(const char *Text) {
  Evaluations++;
  return Text;
}

TEST_F(Debug, OnlyLevelsInThePrintMaskPrint) {
  struct Case {
    UINTN Level;
    bool Prints;
  } Cases[] = {
      {DEBUG_ERROR, true}, {DEBUG_INFO, true}, {DEBUG_INFO | DEBUG_LOAD, true}, {DEBUG_WARN, true},
      {DEBUG_DISPATCH, false}, {DEBUG_CACHE, false}, {DEBUG_VERBOSE, false},
  };
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    DebugMessage(C.Level, "level %x\n", (UINT32)C.Level);
    EXPECT_EQ(Vm.DebugOutput().empty(), !C.Prints) << std::hex << C.Level;
  }
  Vm.ClearDebugOutput();
  // The inner parentheses pass level, format and arguments to the macro as one argument.
  DEBUG((DEBUG_ERROR, "%a: %r, %d\n", "Load", RETURN_NOT_FOUND, -7));
  EXPECT_EQ(Vm.DebugOutput(), "Load: Not Found, -7\r\n");
}

TEST_F(Debug, DisabledLevelEvaluatesNothing) {
  Evaluations = 0;
  // The level has to be tested before the arguments are evaluated; a plain call to DebugMessage
  // would print nothing yet still run Counted.
  DEBUG((DEBUG_VERBOSE, "%a\n", Counted("verbose")));
  DEBUG((DEBUG_DISPATCH, "%a\n", Counted("dispatch")));
  EXPECT_EQ(Evaluations, 0);
  DEBUG((DEBUG_INFO, "%a\n", Counted("info")));
  EXPECT_EQ(Evaluations, 1);
  EXPECT_EQ(Vm.DebugOutput(), "info\r\n");
}

TEST_F(Debug, LongMessageIsCutAt255Characters) {
  std::string Long(300, 'x');
  DEBUG((DEBUG_ERROR, "%a", Long.c_str()));
  EXPECT_EQ(Vm.DebugOutput(), std::string(255, 'x'));
}

TEST_F(Debug, AssertionReportNamesFileLineAndExpression) {
  int One = 1;
  // The report carries the line of the ASSERT itself, so that statement must stay directly below
  // this one.
  UINTN Line = __LINE__ + 1;
  ASSERT (One == 2);
  EXPECT_EQ(Vm.DebugOutput(), "ASSERT " __FILE__ "(" + std::to_string(Line) + "): One == 2\r\n");
  EXPECT_EQ(Vm.DebuggerWaits, 1u);
  EXPECT_EQ(Vm.Breakpoints, 0u);

  Vm.ClearDebugOutput();
  ASSERT (One == 1);
  EXPECT_EQ(Vm.DebugOutput(), "");
  EXPECT_EQ(ASSERT_HOLDS (One == 1), TRUE);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(Debug, StatusAssertionPrintsTheStatusFirst) {
  RETURN_STATUS Status = RETURN_BUFFER_TOO_SMALL;
  UINTN Line = __LINE__ + 1;
  ASSERT_EFI_ERROR (Status);
  EXPECT_EQ(Vm.DebugOutput(), "\r\nASSERT_EFI_ERROR (Status = Buffer Too Small)\r\nASSERT " __FILE__ "(" +
                                  std::to_string(Line) + "): !EFI_ERROR (Status)\r\n");
  Vm.ClearDebugOutput();
  Line = __LINE__ + 1;
  ASSERT_RETURN_ERROR (Status);
  EXPECT_EQ(Vm.DebugOutput(), "\r\nASSERT_RETURN_ERROR (Status = Buffer Too Small)\r\nASSERT " __FILE__ "(" +
                                  std::to_string(Line) + "): !RETURN_ERROR (Status)\r\n");
  Vm.ClearDebugOutput();
  // A warning status is nonzero but lacks the error bit, so the assertion must pass silently.
  Status = RETURN_WARN_STALE_DATA;
  ASSERT_EFI_ERROR (Status);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(Debug, LongAssertionReportIsCut) {
  std::string Expression(300, 'e');
  ReportAssertFailure("f.c", 7, Expression.c_str());
  // The prefix "ASSERT f.c(7): " takes 15 of the 255 characters, leaving 240 for the expression;
  // the closing line end is cut off too.
  EXPECT_EQ(Vm.DebugOutput(), "ASSERT f.c(7): " + std::string(255 - 15, 'e'));
}

}  // namespace
