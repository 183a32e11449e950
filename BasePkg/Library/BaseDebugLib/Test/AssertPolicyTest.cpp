// What follows a failed assertion, under the policy this test program links.
#include <HostMachineTest.h>

#include <Library/DebugLib.h>

namespace {

class AssertPolicy : public host::MachineTest {};

TEST_F(AssertPolicy, ReportThenThePolicysTrapOrWait) {
  bool Continued = false;
  Vm.OnBreakpoint = [&] { Continued = true; };
  Vm.OnWaitForDebugger = [&] { Continued = true; };
  ReportAssertFailure("x.c", 3, "Ready");
  EXPECT_EQ(Vm.DebugOutput(), "ASSERT x.c(3): Ready\r\n");
  EXPECT_TRUE(Continued);
#if defined(EXPECT_BREAKPOINT)
  EXPECT_EQ(Vm.Breakpoints, 1u);
  EXPECT_EQ(Vm.DebuggerWaits, 0u);
#else
  EXPECT_EQ(Vm.Breakpoints, 0u);
  EXPECT_EQ(Vm.DebuggerWaits, 1u);
#endif
}

}  // namespace
