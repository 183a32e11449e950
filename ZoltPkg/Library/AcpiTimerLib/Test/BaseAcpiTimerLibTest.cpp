// The PEI form of the ACPI timer library on both machine types of the model:
// finding and enabling the PM block, and stalls on the virtual clock.
#include <HostAssertReports.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>

#include <Library/AcpiTimerLib.h>
#include <Library/TimerLib.h>

#include <cstdio>
#include <string>

#include "../AcpiTimerLibInternal.h"
#include "StallTrace.h"

namespace {

struct Machine {
  uint16_t HostBridge;
  uint16_t BaseRegister;  // of the PM function
  uint8_t Bus, Device, Function;
  uint16_t EnableRegister;
  uint8_t EnableBit;
  uint32_t ProgrammedBase;  // the base register's value after programming
};

const Machine kMachines[] = {
    {0x1237, 0x40, 0, 1, 3, 0x80, 0x01, 0xB001},
    {0x29C0, 0x40, 0, 0x1F, 0, 0x44, 0x80, 0x601},
};

class BaseAcpiTimer : public host::MachineTest, public ::testing::WithParamInterface<Machine> {
 protected:
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, GetParam().HostBridge};
  void SetUp() override {
    MachineTest::SetUp();
    mAcpiTimerPort = 0;
  }
  host::PciFunction &Pm() { return *Board.Bus().Find(GetParam().Bus, GetParam().Device, GetParam().Function); }
};

TEST_P(BaseAcpiTimer, ProgramsAndEnablesThePmBlockWhenItIsOff) {
  const Machine &M = GetParam();
  EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  EXPECT_EQ(Pm().Get(M.BaseRegister, 4), M.ProgrammedBase);
  EXPECT_EQ(Pm().Get(M.EnableRegister, 1) & M.EnableBit, M.EnableBit);
  EXPECT_EQ(mAcpiTimerPort, (M.ProgrammedBase & ~1u) + 8);
  Board.Timer().SetCount(0x123456);
  EXPECT_EQ(ReadPmTimer(), 0x123456u);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_P(BaseAcpiTimer, EnabledBlockIsNotReprogrammed) {
  Board.SetUpAsFirmware(0xC000);
  const size_t WritesBefore = Board.Ports().AddressWrites().size();
  EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  EXPECT_EQ(mAcpiTimerPort, 0xC008);
  EXPECT_EQ(Pm().Get(GetParam().BaseRegister, 4), 0xC001u);
  // Three reads (device ID, enable register, base register), each framed by
  // its address and the restore: no write in between.
  EXPECT_EQ(Board.Ports().AddressWrites().size() - WritesBefore, 6u);
}

TEST_P(BaseAcpiTimer, StallOfOneMillisecondWaits3579Ticks) {
  ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  Clock.Run();
  // Once from the middle of the count, once across the 24-bit wrap.
  for (uint32_t Start : {0x400000u, 0xFFFFFFu - 100}) {
    Board.Timer().SetCount(Start);
    test::StallTrace Trace(Vm, Board);
    EXPECT_EQ(StallMicroseconds(1000), 1000u);
    ASSERT_EQ(Trace.Starts.size(), 1u);
    // The wait ends at the first reading past the deadline.
    EXPECT_EQ(test::TicksBetween(Trace.Starts[0], Trace.Last), 3579u + 1);
  }
}

TEST_P(BaseAcpiTimer, LongStallIsWaitedInChunks) {
  ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  // 1 ms per poll: the five-second stall takes a few thousand polls, and
  // each wait ends less than one poll's 3,580 ticks after its deadline.
  constexpr uint32_t kPollTicks = 3580;
  Clock.Run(1'000'000);
  const uint64_t Start = Clock.Nanoseconds();
  test::StallTrace Trace(Vm, Board);
  EXPECT_EQ(StallMicroseconds(5'000'000), 5'000'000u);
  EXPECT_GE(Clock.Nanoseconds() - Start, 5'000'000'000u);
  EXPECT_LE(Clock.Nanoseconds() - Start, 5'005'000'000u);
  // 17,897,725 ticks: 1,120,509 first, then four times 4,194,304.
  ASSERT_EQ(Trace.Starts.size(), 5u);
  Trace.Starts.push_back(Trace.Last);
  const uint32_t Chunks[] = {1120509, 4194304, 4194304, 4194304, 4194304};
  for (size_t Chunk = 0; Chunk < 5; Chunk++) {
    uint32_t Waited = test::TicksBetween(Trace.Starts[Chunk], Trace.Starts[Chunk + 1]);
    EXPECT_GT(Waited, Chunks[Chunk]) << "chunk " << Chunk;
    EXPECT_LE(Waited, Chunks[Chunk] + kPollTicks) << "chunk " << Chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(HostBridges, BaseAcpiTimer, ::testing::ValuesIn(kMachines),
                         [](const auto &Info) {
                           char Name[16];
                           std::snprintf(Name, sizeof Name, "HostBridge%04X", Info.param.HostBridge);
                           return std::string(Name);
                         });

class UnknownHostBridge : public host::MachineTest {
 protected:
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x1234};
};

TEST_F(UnknownHostBridge, IsReportedAndLeavesNoTimer) {
  mAcpiTimerPort = 0;
  EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_UNSUPPORTED);
  // Debug messages end their lines with a carriage return and a line feed.
  EXPECT_NE(Vm.DebugOutput().find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x1234\r\n"),
            std::string::npos);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "((BOOLEAN)(0==1))"));
  EXPECT_EQ(mAcpiTimerPort, 0);
  // With no timer there is nothing to read and no time to wait on.
  EXPECT_EQ(ReadPmTimer(), 0u);
  EXPECT_EQ(StallMicroseconds(1000), 1000u);
  EXPECT_EQ(Clock.Polls(), 0u);
}

}  // namespace
