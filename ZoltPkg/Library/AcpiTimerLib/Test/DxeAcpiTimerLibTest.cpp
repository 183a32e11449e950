// The DXE form of the ACPI timer library on both machine types of the model,
// with the configuration database stood in for by a test double.
#include <HostAssertReports.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>

#include <Library/AcpiTimerLib.h>
#include <Library/TimerLib.h>

#include <cstdio>
#include <string>

#include "../AcpiTimerLibInternal.h"
#include "PcdTokenDouble.h"
#include "StallTrace.h"

namespace {

struct Machine {
  uint16_t HostBridge;
  uint16_t Block;  // where the PEI phase put the PM block
  bool ThroughWindow;
};

const Machine kMachines[] = {{0x1237, 0xB000, false}, {0x29C0, 0x600, true}};

class DxeAcpiTimer : public host::MachineTest, public ::testing::WithParamInterface<Machine> {
 protected:
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, GetParam().HostBridge};
  test::PcdTokenDouble Pcd;
  void SetUp() override {
    MachineTest::SetUp();
    mAcpiTimerPort = 0;
    Board.SetUpAsFirmware(GetParam().Block);
    Pcd.Values16[2] = GetParam().HostBridge;
  }
};

TEST_P(DxeAcpiTimer, FindsTheTimerThatThePeiPhaseSetUp) {
  const size_t AddressWrites = Board.Ports().AddressWrites().size();
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, &Pcd.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(mAcpiTimerPort, GetParam().Block + 8);
  EXPECT_EQ(Pcd.Reads, std::vector<UINTN>{2});
  // The device ID came from the configuration value, not from the bus; the
  // base register through the PCI Express window where there is one.
  EXPECT_EQ(Board.Ports().AddressWrites().size() - AddressWrites, GetParam().ThroughWindow ? 0u : 2u);
  Board.Timer().SetCount(0xABCDEF);
  EXPECT_EQ(ReadPmTimer(), 0xABCDEFu);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_P(DxeAcpiTimer, StallOfOneMillisecondWaits3579Ticks) {
  ASSERT_EQ(AcpiTimerLibConstructor(nullptr, &Pcd.SystemTable), EFI_SUCCESS);
  Clock.Run();
  test::StallTrace Trace(Vm, Board);
  EXPECT_EQ(StallMicroseconds(1000), 1000u);
  ASSERT_EQ(Trace.Starts.size(), 1u);
  EXPECT_EQ(test::TicksBetween(Trace.Starts[0], Trace.Last), 3579u + 1);
}

INSTANTIATE_TEST_SUITE_P(HostBridges, DxeAcpiTimer, ::testing::ValuesIn(kMachines), [](const auto &Info) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "HostBridge%04X", Info.param.HostBridge);
  return std::string(Name);
});

class DxeAcpiTimerRefusal : public host::MachineTest {
 protected:
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x29C0};
  test::PcdTokenDouble Pcd;
  void SetUp() override {
    MachineTest::SetUp();
    mAcpiTimerPort = 0;
    Board.SetUpAsFirmware(0x600);
  }
};

TEST_F(DxeAcpiTimerRefusal, UnknownHostBridgeIsUnsupported) {
  Pcd.Values16[2] = 0x1234;
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, &Pcd.SystemTable), EFI_UNSUPPORTED);
  // Debug messages end their lines with a carriage return and a line feed.
  EXPECT_NE(Vm.DebugOutput().find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x1234\r\n"),
            std::string::npos);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "((BOOLEAN)(0==1))"));
  EXPECT_EQ(mAcpiTimerPort, 0);
}

TEST_F(DxeAcpiTimerRefusal, MissingDatabaseIsReported) {
  Pcd.Installed = false;
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, &Pcd.SystemTable), EFI_NOT_FOUND);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "!EFI_ERROR (Status)"));
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "SystemTable != ((void *) 0)"));
  EXPECT_EQ(mAcpiTimerPort, 0);
}

}  // namespace
