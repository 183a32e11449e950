// The machine model's chipset as software sees it through ports and MMIO:
// the PCI Express window follows its register, the PM timer follows the
// power-management function, and the running clock steps the timer by one.
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>

namespace {

class Chipset : public host::MachineTest {
 protected:
  host::VirtualClock Clock{Vm};
  // A 32-bit configuration read of bus 0 through the ports.
  uint32_t ConfigRead(uint8_t Device, uint8_t Function, uint8_t Register) {
    Vm.IoWrite(0xCF8, 4, 0x80000000u | Device << 11 | Function << 8 | Register);
    return Vm.IoRead(0xCFC, 4);
  }
};

TEST_F(Chipset, PciExpressWindowFollowsItsRegister) {
  host::Chipset Board(Vm, Clock, 0x29C0);
  EXPECT_FALSE(Board.Window()->Mapped());
  auto WriteBar = [&](uint32_t Low) {
    Vm.IoWrite(0xCF8, 4, 0x80000060);
    Vm.IoWrite(0xCFC, 4, Low);
  };
  const struct {
    uint32_t Register;
    uint64_t Base, Size;
  } Cases[] = {{0x80000001, 0x80000000, 256u << 20},
               {0xB0000003, 0xB0000000, 128u << 20},
               {0xE4000005, 0xE4000000, 64u << 20},
               {0x80000000, 0, 0},
               {0x80000007, 0, 0}};
  for (const auto &C : Cases) {
    WriteBar(C.Register);
    EXPECT_EQ(Board.Window()->Base(), C.Base) << std::hex << C.Register;
    EXPECT_EQ(Board.Window()->Size(), C.Size) << std::hex << C.Register;
  }
  WriteBar(0x80000001);
  // 00:1F.0 in the window: its ID, a byte of its base register, and the
  // extended space of an existing and of an absent function.
  const uint64_t Lpc = 0x80000000 + (0x1F << 15);
  EXPECT_EQ(Vm.MmioReadAt(Lpc + 2, 2), 0x2918u);
  Vm.MmioWriteAt(Lpc + 0x40, 4, 0x601);
  EXPECT_EQ(ConfigRead(0x1F, 0, 0x40), 0x601u);
  EXPECT_EQ(Vm.MmioReadAt(Lpc + 0x41, 1), 0x06u);
  EXPECT_EQ(Vm.MmioReadAt(Lpc + 0x100, 4), 0u);
  EXPECT_EQ(Vm.MmioReadAt(0x80000000 + (5 << 15) + 0x100, 4), 0xFFFFFFFFu);
  Vm.MmioReadAt(Lpc + 0x42, 4);
  ASSERT_EQ(Vm.Faults().size(), 1u);
  Vm.ClearFaults();
}

TEST_F(Chipset, PmTimerDecodesWhereTheFunctionPutsIt) {
  host::Chipset Board(Vm, Clock, 0x1237);
  EXPECT_EQ(ConfigRead(1, 0, 0x0C) >> 16 & 0x80, 0x80u);  // device 1 has several functions
  EXPECT_FALSE(Board.Timer().Port());
  Vm.IoWrite(0xCF8, 4, 0x80000B40);
  Vm.IoWrite(0xCFC, 4, 0xFFFFFFFF);
  EXPECT_EQ(ConfigRead(1, 3, 0x40), 0x0000FFC1u);  // only the base bits move
  Vm.IoWrite(0xCFC, 4, 0xB000);
  EXPECT_FALSE(Board.Timer().Port());  // not enabled yet
  Vm.IoWrite(0xCF8, 4, 0x80000B80);
  Vm.IoWrite(0xCFC, 1, 0x01);
  EXPECT_EQ(Board.Timer().Port(), 0xB008);
  Board.Timer().SetCount(0x00FFFFFE);
  EXPECT_EQ(Vm.IoRead(0xB008, 4), 0x00FFFFFEu);
  Vm.IoWrite(0xCF8, 4, 0x80000B40);
  Vm.IoWrite(0xCFC, 4, 0xC000);
  EXPECT_EQ(Board.Timer().Port(), 0xC008);
  Vm.IoRead(0xB008, 4);
  ASSERT_EQ(Vm.Faults().size(), 1u);  // the old port is gone
  Vm.ClearFaults();
}

TEST_F(Chipset, RunningClockStepsTheTimerByOnePerPoll) {
  host::Chipset Board(Vm, Clock, 0x29C0);
  Board.SetUpAsFirmware(0x600);
  Clock.Run();
  uint32_t Previous = Vm.IoRead(0x608, 4);
  for (int Poll = 0; Poll < 100000; Poll++) {
    Vm.Ops()->Pause(Vm.Ops()->Context);
    uint32_t Now = Vm.IoRead(0x608, 4);
    ASSERT_EQ((Now - Previous) & 0xFFFFFF, 1u) << "poll " << Poll;
    Previous = Now;
  }
  // A held clock does not move, and a wait on it is ended, as a fault.
  Clock.Hold();
  uint32_t Held = Vm.IoRead(0x608, 4);
  for (uint64_t Poll = 0; Poll + 1 < host::VirtualClock::kHeldPollLimit; Poll++) {
    Clock.Poll();
  }
  EXPECT_EQ(Vm.IoRead(0x608, 4), Held);
  EXPECT_TRUE(Vm.Faults().empty());
  Clock.Poll();
  EXPECT_TRUE(Clock.Running());
  ASSERT_EQ(Vm.Faults().size(), 1u);
  Vm.ClearFaults();
}

}  // namespace

namespace host {
namespace {

// In quiet mode a port no device claims reads all ones and is noted once per
// port on the debug stream; in the default, strict mode each access is a
// fault.
TEST(MachinePorts, UnclaimedPortsAreFaultsOrQuietlyNotedOncePerPort) {
  Machine Strict;
  EXPECT_EQ(Strict.IoRead(0x84, 1), 0xFFu);
  Strict.IoWrite(0x84, 1, 0);
  EXPECT_EQ(Strict.Faults().size(), 2u);

  Machine Quiet;
  std::FILE *Log = std::tmpfile();
  ASSERT_NE(Log, nullptr);
  Quiet.EchoDebugOutput(Log);
  Quiet.QuietPorts = true;
  EXPECT_EQ(Quiet.IoRead(0x84, 2), 0xFFFFu);
  EXPECT_EQ(Quiet.IoRead(0x84, 4), 0xFFFFFFFFu);
  Quiet.IoWrite(0x85, 1, 7);
  Quiet.IoWrite(0x84, 1, 7);
  EXPECT_TRUE(Quiet.Faults().empty());
  std::rewind(Log);
  std::string Text;
  for (int Char; (Char = std::fgetc(Log)) != EOF;) {
    Text.push_back(static_cast<char>(Char));
  }
  std::fclose(Log);
  EXPECT_EQ(Text,
            "hostvm: no device at port 0x84 (read of unknown port 0x84 width 2; further accesses not shown)\n"
            "hostvm: no device at port 0x85 (write of unknown port 0x85 width 1 value 0x7; further accesses not "
            "shown)\n");
}

}  // namespace
}  // namespace host
