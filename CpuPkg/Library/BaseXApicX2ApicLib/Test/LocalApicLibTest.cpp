// The local APIC library on the machine model's processors, in both modes:
// registers, interrupt commands and the wake-up sequence, IDs, the timer and
// virtual-wire mode.
#include <HostAssertReports.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>
#include <HostProcessors.h>

#include <Library/AcpiTimerLib.h>
#include <Library/LocalApicLib.h>

#include <memory>

namespace {

class LocalApicTest : public host::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Cpus = std::make_unique<host::Processors>(Vm, std::vector<uint32_t>{0, 300});
  }
  void TearDown() override {
    Cpus.reset();
    MachineTest::TearDown();
  }
  host::LocalApic &Apic() { return Cpus->Apic(Cpus->Current()); }

  std::unique_ptr<host::Processors> Cpus;
};

TEST_F(LocalApicTest, SwitchesToX2ApicOnceAndReachesRegistersInBothModes) {
  EXPECT_EQ(CurrentApicMode(), (UINTN)LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(LocalApicBaseAddress(), 0xFEE00000u);
  WriteApicRegister(XAPIC_SPURIOUS_VECTOR_OFFSET, 0x1FF);
  EXPECT_EQ(Apic().Registers[0xF0], 0x1FFu);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 0u);

  SwitchToX2ApicMode();
  EXPECT_EQ(CurrentApicMode(), (UINTN)LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Vm.Msrs[0x1B] & 0xD00, 0xD00u);  // EN and EXTD, still the BSP
  WriteApicRegister(XAPIC_LVT_LINT0_OFFSET, 0x700);
  EXPECT_EQ(Vm.Msrs.count(0x835), 0u);        // through the x2APIC MSR
  EXPECT_EQ(Apic().Registers[0x350], 0x700u);
  // The destination format and ICR high registers do not exist in x2APIC
  // mode: the assertion reports it and no MSR is touched.
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ICR_HIGH_OFFSET), 0u);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "MmioOffset != 0x310"));
  Vm.ClearDebugOutput();

  Vm.Msrs[0x1B] &= ~0x800ull;  // a disabled APIC is no mode at all
  CurrentApicMode();
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "ApicBaseMsr.Bits.EN != 0"));
  Vm.ClearDebugOutput();
  Vm.Msrs[0x1B] |= 0x800;
}

TEST_F(LocalApicTest, InterruptCommandsReachTheirDestinationInEitherMode) {
  Vm.InterruptFlag = true;
  Apic().Registers[0x310] = 0x55000000;
  SendInitIpi(1);
  ASSERT_EQ(Cpus->Commands.size(), 1u);
  EXPECT_EQ(Cpus->Commands[0].IcrLow, APIC_IPI_INIT);
  EXPECT_EQ(Cpus->Commands[0].Destination, 1u);
  // The command waited for delivery and left ICR high and IF as they were.
  EXPECT_FALSE(Apic().DeliveryPending);
  EXPECT_EQ(Apic().Registers[0x310], 0x55000000u);
  EXPECT_TRUE(Vm.InterruptFlag);

  // xAPIC cannot address ID 0x100: reported, and nothing is sent.
  SendInitIpi(0x100);
  EXPECT_EQ(Cpus->Commands.size(), 1u);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "ApicId <= 0xff"));
  Vm.ClearDebugOutput();

  // x2APIC: one write of MSR 0x830 with the destination in the high half.
  SwitchToX2ApicMode();
  SendStartupIpi(300, 0x9F000);
  ASSERT_EQ(Cpus->Commands.size(), 2u);
  EXPECT_EQ(Cpus->Commands[1].IcrLow, APIC_IPI_STARTUP | 0x9F);
  EXPECT_EQ(Cpus->Commands[1].Destination, 300u);
  SendInitIpiAllExcludingSelf();
  EXPECT_EQ(Cpus->Commands.back().IcrLow, APIC_IPI_INIT_ALL_EXCLUDING_SELF);
}

TEST_F(LocalApicTest, WakeUpSequenceWaitsTenMillisecondsThenTwoHundredMicroseconds) {
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x1237};
  ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  Clock.Run();
  std::vector<uint64_t> Times;
  std::vector<uint32_t> Seen;
  Cpus->OnInit = [&](uint32_t Cpu) {
    Times.push_back(Clock.Nanoseconds());
    Seen.push_back(Cpu);
  };
  Cpus->OnStartup = [&](uint32_t Cpu, uint32_t Vector) {
    Times.push_back(Clock.Nanoseconds());
    Seen.push_back(Cpu | Vector << 8);
  };
  SendInitSipiSipi(300 & 0xFF, 0x9F000);  // no such xAPIC ID: delivered to none
  EXPECT_TRUE(Seen.empty());
  SwitchToX2ApicMode();
  SendInitSipiSipi(300, 0x9F000);
  ASSERT_EQ(Seen, (std::vector<uint32_t>{1, 1 | 0x9F << 8, 1 | 0x9F << 8}));
  EXPECT_GE(Times[1] - Times[0], 10'000'000u);
  EXPECT_LT(Times[1] - Times[0], 10'010'000u);
  EXPECT_GE(Times[2] - Times[1], 200'000u);
  EXPECT_LT(Times[2] - Times[1], 210'000u);

  // Routines the start-up interrupt cannot reach are refused.
  const size_t Sent = Cpus->Commands.size();
  SendInitSipiSipi(300, 0x100000);
  SendStartupIpiAllExcludingSelf(0x9F800);
  EXPECT_EQ(Cpus->Commands.size(), Sent);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "StartupRoutine < 0x100000"));
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "(StartupRoutine & 0xfff) == 0"));
  Vm.ClearDebugOutput();
}

TEST_F(LocalApicTest, IdsComeFromCpuidWhenTheRegisterIsTooNarrow) {
  Cpus->Switch(1);
  EXPECT_EQ(ReadInitialApicId(), 300u);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 300u << 24);  // eight bits survive
  EXPECT_EQ(CurrentApicId(), 300u);
  SwitchToX2ApicMode();
  EXPECT_EQ(CurrentApicId(), 300u);
  Cpus->Switch(0);
  EXPECT_EQ(CurrentApicMode(), (UINTN)LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(CurrentApicId(), 0u);
  // Without leaf 0xB the initial ID is CPUID leaf 1's.
  Vm.CpuidTable[{0, 0}][0] = 0xA;
  Vm.CpuidTable[{1, 0}][1] = 0x07000000;
  EXPECT_EQ(ReadInitialApicId(), 7u);
}

TEST_F(LocalApicTest, TimerDivideCodesAndVirtualWire) {
  struct Divide {
    UINTN Value;
    uint32_t Code;
  };
  for (Divide Each : {Divide{1, 0xB}, Divide{2, 0x0}, Divide{16, 0x3}, Divide{128, 0xA}}) {
    InitializeApicTimer(Each.Value, 0x12345, TRUE, 0x40);
    EXPECT_EQ(Apic().Registers[0x3E0], Each.Code) << Each.Value;
    UINTN DivideValue = 0;
    UINT32 Count = 0;
    BOOLEAN Periodic = FALSE, Enabled = TRUE;
    UINT8 Vector = 0;
    GetApicTimerState(&DivideValue, &Count, &Periodic, &Vector, &Enabled);
    EXPECT_EQ(DivideValue, Each.Value);
    EXPECT_EQ(Count, 0x12345u);
    EXPECT_TRUE(Periodic);
    EXPECT_EQ(Vector, 0x40);
    EXPECT_FALSE(Enabled);  // left masked
  }
  EXPECT_EQ(Apic().Registers[0xF0] & 0x100, 0x100u);
  InitializeApicTimer(3, 1, FALSE, 0x20);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "DivideValue == GetPowerOfTwo32((UINT32)DivideValue)"));
  EXPECT_EQ(Apic().Registers[0x3E0], 0xAu);  // unchanged by the refused value
  Vm.ClearDebugOutput();

  Apic().Registers[0x350] = 0x0001A7FF;  // masked, level, active low, NMI, vector 0xFF
  ProgramVirtualWire();
  EXPECT_EQ(Apic().Registers[0xF0] & 0x1FF, 0x10Fu);
  EXPECT_EQ(Apic().Registers[0x350], 0x000007FFu);
  EXPECT_EQ(Apic().Registers[0x360], 0x00000400u);
}

}  // namespace
