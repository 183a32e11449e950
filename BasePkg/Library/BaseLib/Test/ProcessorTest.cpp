// The processor primitives against the machine model: interrupt flag, CPUID,
// cache control, the IDT register and stack switching.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include <HostAssertReports.h>

namespace {

// Runs BaseLib's processor primitives against the modelled machine in Vm. A test puts state into
// the model, calls a primitive, then compares the model's registers, its logs or the assertion
// texts with what it expects. A reported assertion does not end the call by itself, so the tests
// can also look at what happens after it. The stack-switch tests leave the entry point by longjmp,
// because a successful SwitchStack does not come back to its caller.
class Processor : public host::MachineTest {
 protected:
  std::vector<std::string> Reports() const { return host::AssertTexts(Vm.DebugOutput()); }
};

TEST_F(Processor, InterruptStateRoundTrips) {
  // Starting with interrupts off matters too: the restore must then leave them off.
  for (bool Before : {true, false}) {
    Vm.InterruptFlag = Before;
    BOOLEAN Saved = SaveInterruptStateAndDisable();
    EXPECT_EQ(Saved, Before ? TRUE : FALSE);
    EXPECT_FALSE(Vm.InterruptFlag);
    EXPECT_EQ(RestoreInterruptState(Saved), Saved);
    EXPECT_EQ(Vm.InterruptFlag, Before);
  }
}

TEST_F(Processor, CpuidFillsOnlyTheGivenOutputs) {
  Vm.CpuidTable[{0x40000000, 0}] = {1, 2, 3, 4};
  Vm.CpuidTable[{7, 0}] = {10, 11, 12, 13};
  Vm.CpuidTable[{7, 1}] = {20, 21, 22, 23};
  // With leaf 7 listed here, the subleaf index selects the row.
  Vm.LeavesWithSubleaves.push_back(7);
  UINT32 A = 0, B = 0, C = 0, D = 0;
  EXPECT_EQ(ReadCpuid(0x40000000, &A, nullptr, &C, nullptr), 0x40000000u);
  EXPECT_EQ(A, 1u);
  EXPECT_EQ(C, 3u);
  EXPECT_EQ(ReadCpuidSubleaf(7, 1, nullptr, &B, nullptr, &D), 7u);
  EXPECT_EQ(B, 21u);
  EXPECT_EQ(D, 23u);
  // B still holds 21 from the call before, so 11 proves a new write taken from subleaf 0.
  EXPECT_EQ(ReadCpuid(7, nullptr, &B, nullptr, nullptr), 7u);
  EXPECT_EQ(B, 11u);
}

TEST_F(Processor, CachingTogglesCr0AndFlushesTheCaches) {
  constexpr uint64_t CD = 1u << 30, NW = 1u << 29;
  // NW starts set, so disabling has to clear it as well as set CD: 0xA0000011 becomes 0xC0000011.
  // The other bits must survive both calls.
  Vm.ControlRegisters[0] = 0x80000011 | NW;
  DisableCaching();
  EXPECT_EQ(Vm.ControlRegisters[0], 0x80000011 | CD);
  EnableCaching();
  EXPECT_EQ(Vm.ControlRegisters[0], 0x80000011u);
  EXPECT_EQ(Vm.CacheOperations, "WW");
}

TEST_F(Processor, IdtRegisterIsStoredAsTenBytes) {
  Vm.IdtLimit = 0x0FFF;
  Vm.IdtBase = 0x123456789ABCDEF0;
  // Two bytes of limit and eight of base make ten; the eleventh is a guard that must keep 0x5A.
  UINT8 Record[11];
  Record[10] = 0x5A;
  ReadIdtRegister((IA32_DESCRIPTOR *)Record);
  EXPECT_EQ(LoadU16(Record), 0x0FFF);
  EXPECT_EQ(LoadU64(Record + 2), 0x123456789ABCDEF0u);
  EXPECT_EQ(Record[10], 0x5A);
  ReadIdtRegister(nullptr);
  EXPECT_EQ(Reports(), std::vector<std::string>{"Idtr != ((void *) 0)"});
}

// The entry point of the stack-switch tests: notes what it was given, and
// either returns (a fault of the entry) or goes back to the test.
struct SwitchProbe {
  std::jmp_buf Back;
  VOID *Context2 = nullptr;
  UINTN StackAddress = 0;
  bool Return = false;
};

EFIAPI VOID ProbeEntry(VOID *Context1, VOID *Context2) {
  auto *Probe = static_cast<SwitchProbe *>(Context1);
  // The address of a local shows which stack the entry is running on.
  volatile UINT8 Local = 0;
  Probe->Context2 = Context2;
  Probe->StackAddress = (UINTN)&Local;
  if (!Probe->Return) {
    std::longjmp(Probe->Back, 1);
  }
}

TEST_F(Processor, SwitchStackRunsTheEntryOnTheNewStack) {
  // Static storage keeps the new stack apart from the one being left.
  alignas(16) static UINT8 Stack[16384];
  // The stack grows down, so it starts one past the last byte.
  UINT8 *Top = Stack + sizeof(Stack);
  SwitchProbe Probe;
  int Marker = 0;
  if (setjmp(Probe.Back) == 0) {
    SwitchStack(ProbeEntry, &Probe, &Marker, Top);
    FAIL() << "SwitchStack returned";
  }
  EXPECT_EQ(Probe.Context2, &Marker);
  EXPECT_GT(Probe.StackAddress, (UINTN)Stack);
  EXPECT_LT(Probe.StackAddress, (UINTN)Top);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Processor, EntryThatReturnsIsReportedAndGoesNowhere) {
  alignas(16) static UINT8 Stack[16384];
  SwitchProbe Probe;
  Probe.Return = true;
  // The wait that follows the report is where a debugger would take over.
  Vm.OnWaitForDebugger = [&] { std::longjmp(Probe.Back, 1); };
  // The entry returns, the report is written, and the wait hook jumps back here with 1.
  if (setjmp(Probe.Back) == 0) {
    SwitchStack(ProbeEntry, &Probe, nullptr, Stack + sizeof(Stack));
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{"((BOOLEAN)(0==1))"});
}

TEST_F(Processor, SwitchStackRefusesWhatItCannotUse) {
  alignas(16) static UINT8 Stack[64];
  struct Case {
    SWITCH_STACK_ENTRY_POINT Entry;
    VOID *NewStack;
    const char *Report;
  };
  const Case Cases[] = {
      {nullptr, Stack + 64, "EntryPoint != ((void *) 0)"},
      {ProbeEntry, nullptr, "NewStack != ((void *) 0)"},
      {ProbeEntry, Stack + 8, "((UINTN)NewStack & (16 - 1)) == 0"},
  };
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    // Context1 is NULL, so ProbeEntry must not run: the refusal has to return before the switch.
    SwitchStack(C.Entry, nullptr, nullptr, C.NewStack);
    EXPECT_EQ(Reports(), std::vector<std::string>{C.Report});
  }
}

TEST_F(Processor, PagingSwitchDoesNotExistIn64BitImages) {
  SwitchTo64BitPaging(0x38, 0x1000, 0, 0, 0x2000);
  EXPECT_NE(Vm.DebugOutput().find("ASSERT BasePkg/Library/BaseLib/X64/Non-existing("), std::string::npos);
  EXPECT_EQ(Reports(), std::vector<std::string>{"((BOOLEAN)(0==1))"});
  Vm.ClearDebugOutput();
  // Both zero arguments are reported first, and the call still reaches the unconditional
  // assertion.
  SwitchTo64BitPaging(0x38, 0, 0, 0, 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"EntryPoint != 0", "NewStack != 0", "((BOOLEAN)(0==1))"}));
}

}  // namespace
