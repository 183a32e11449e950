// PCI configuration access through 0xCF8/0xCFC on the machine model: the
// address form, the restored address port and interrupt flag, the byte lanes
// of 8-, 16- and 32-bit accesses, and refused addresses.
#include <HostAssertReports.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>

#include <Library/IoLib.h>

#include <string>

namespace {

// Runs the configuration accessors against a modelled chipset with an extra scratch function on
// its bus. Values written through the library are read back through it or directly from the model,
// while the model's record of address port writes shows how each access was framed. The tests
// cover the saved and restored state, interrupt masking during the data access, byte lanes, and
// addresses refused before any port is touched.
class PciCf8 : public host::MachineTest {
 protected:
  // Members are constructed in declaration order and Board takes Clock, so Clock has to come
  // first.
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x29C0};
  // A function with a scratch register file at 00:03.0.
  host::PciFunction Scratch{0x5A5A, 0xFF0000, 0};
  void SetUp() override {
    MachineTest::SetUp();
    Scratch.SetWritable(0x40, 4, 0xFFFFFFFF);
    Scratch.SetWritable(0x44, 4, 0xFFFFFFFF);
    // 0xFC is the last aligned 32-bit register that the 8-bit register field can name.
    Scratch.SetWritable(0xFC, 4, 0xFFFFFFFF);
    Board.Bus().Attach(0, 3, 0, Scratch);
  }
};

TEST_F(PciCf8, WriteUsesTheAddressFormAndRestoresThePort) {
  // An access that the write interrupted had put its own address there.
  Vm.IoWrite(0xCF8, 4, 0x12345678);
  // Both states are tried because an access must put back the flag it found, not simply enable
  // interrupts.
  for (bool Interrupts : {true, false}) {
    Vm.InterruptFlag = Interrupts;
    EXPECT_EQ(WritePciConfig32(PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x40), 0x601), 0x601u);
    const auto &Writes = Board.Ports().AddressWrites();
    // Each access writes the address port twice, first the target address and then the saved
    // value, so the target address is the next to last entry.
    ASSERT_GE(Writes.size(), 2u);
    // Enable bit, device 0x1F in bits 11-15, register 0x40.
    EXPECT_EQ(Writes[Writes.size() - 2], 0x8000F840u);
    EXPECT_EQ(Board.Ports().Address(), 0x12345678u);
    EXPECT_EQ(Vm.InterruptFlag, Interrupts);
  }
  EXPECT_EQ(Board.Pm()->Get(0x40, 4), 0x601u);
}

TEST_F(PciCf8, AccessRunsWithInterruptsDisabled) {
  Vm.InterruptFlag = true;
  bool SeenEnabled = false;
  // These handlers take over the data window to sample the interrupt flag at the moment the data
  // moves, between the disable and the restore.
  Vm.MapPorts(
      0xCFC, 4, [&](uint16_t, uint8_t) -> uint32_t {
        // Accumulating with |= keeps a single sighting of enabled interrupts from being
        // overwritten by a later access.
        SeenEnabled |= Vm.InterruptFlag;
        return 0;
      },
      [&](uint16_t, uint8_t, uint32_t) { SeenEnabled |= Vm.InterruptFlag; });
  ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0x40));
  WritePciConfig8(PCI_CONFIG_ADDRESS(0, 3, 0, 0x41), 1);
  EXPECT_FALSE(SeenEnabled);
  EXPECT_TRUE(Vm.InterruptFlag);
  // The handlers capture SeenEnabled by reference, so they are removed before that local goes out
  // of scope.
  Vm.UnmapPorts(0xCFC, 4);
}

TEST_F(PciCf8, AccessesReachTheirByteLanes) {
  WritePciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0x40), 0x44332211);
  // The low two address bits select the data port: register 0x43 is read through 0xCFF, which
  // carries the top byte of the value at 0x40.
  EXPECT_EQ(ReadPciConfig8(PCI_CONFIG_ADDRESS(0, 3, 0, 0x43)), 0x44);
  EXPECT_EQ(ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 3, 0, 0x42)), 0x4433);
  EXPECT_EQ(WritePciConfig8(PCI_CONFIG_ADDRESS(0, 3, 0, 0x41), 0xAA), 0xAA);
  EXPECT_EQ(WritePciConfig16(PCI_CONFIG_ADDRESS(0, 3, 0, 0x46), 0xBEEF), 0xBEEF);
  // The byte at 0x42 holds 0x33 from the first write, and 0x33 | 0x0C is 0x3F, the value written
  // and returned.
  EXPECT_EQ(OrPciConfig8(PCI_CONFIG_ADDRESS(0, 3, 0, 0x42), 0x0C), 0x3F);
  // From register 0x40 upward the bytes are now 0x11, 0xAA, 0x3F and 0x44.
  EXPECT_EQ(ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0x40)), 0x443FAA11u);
  // The 16-bit write to 0x46 fills only the upper half of this register.
  EXPECT_EQ(ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0x44)), 0xBEEF0000u);
  EXPECT_EQ(ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 0, 0, 0x02)), 0x29C0);
  EXPECT_EQ(ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0xFC)), 0u);
  // Absent functions read all ones; writes to them go nowhere.
  EXPECT_EQ(ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 4, 0, 0x00)), 0xFFFF);
  EXPECT_EQ(ReadPciConfig8(PCI_CONFIG_ADDRESS(3, 0, 0, 0x00)), 0xFF);
  EXPECT_EQ(ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 0x1F, 7, 0x00)), 0xFFFFFFFFu);
  WritePciConfig32(PCI_CONFIG_ADDRESS(0, 4, 0, 0x40), 1);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(PciCf8, RegistersTheAddressFormCannotReachAreRefused) {
  WritePciConfig32(PCI_CONFIG_ADDRESS(0, 3, 0, 0x40), 0x11111111);
  // Counted after the setup write, so any later increase would come from a refused access.
  const size_t WritesBefore = Board.Ports().AddressWrites().size();
  const struct {
    UINTN Address;
    int Width;
    const char *Report;
  } Cases[] = {
      // Register 0x140 would alias register 0x40.
      {PCI_CONFIG_ADDRESS(0, 3, 0, 0x140), 4, "PCI_CF8_ADDRESS_VALID (Address, 3)"},
      {PCI_CONFIG_ADDRESS(0, 3, 0, 0x140), 1, "PCI_CF8_ADDRESS_VALID (Address, 0)"},
      {PCI_CONFIG_ADDRESS(0, 3, 0, 0x42) | (1ULL << 28), 2, "PCI_CF8_ADDRESS_VALID (Address, 1)"},
      {PCI_CONFIG_ADDRESS(0, 3, 0, 0x42), 4, "PCI_CF8_ADDRESS_VALID (Address, 3)"},
      {PCI_CONFIG_ADDRESS(0, 3, 0, 0x41), 2, "PCI_CF8_ADDRESS_VALID (Address, 1)"},
  };
  // The valid bits are 0x0FFFF0FF less the alignment mask. Register 0x140 sets bit 8 and the third
  // case sets bit 28, both outside them; 0x42 at width 4 sets bit 1, which mask 3 removes.
  for (const auto &C : Cases) {
    Vm.ClearDebugOutput();
    UINT32 Read = C.Width == 1 ? ReadPciConfig8(C.Address) : C.Width == 2 ? ReadPciConfig16(C.Address)
                                                                          : ReadPciConfig32(C.Address);
    EXPECT_EQ(Read, C.Width == 4 ? 0xFFFFFFFFu : (1u << (8 * C.Width)) - 1);
    if (C.Width == 1) {
      EXPECT_EQ(WritePciConfig8(C.Address, 0x22), 0x22);
      // A refused OR returns 0xFF like a refused read, whereas a refused write returns the
      // caller's value.
      EXPECT_EQ(OrPciConfig8(C.Address, 0x22), 0xFF);
    } else if (C.Width == 2) {
      EXPECT_EQ(WritePciConfig16(C.Address, 0x2222), 0x2222);
    } else {
      EXPECT_EQ(WritePciConfig32(C.Address, 0x22222222), 0x22222222u);
    }
    // The report quotes the condition as written, so its last argument, 0, 1 or 3, tells which
    // width refused the address.
    EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), C.Report)) << C.Report;
  }
  // An equal count shows that refusal comes before the access is framed: not even the address port
  // is written.
  EXPECT_EQ(Board.Ports().AddressWrites().size(), WritesBefore);
  // The attempted writes used digits of 2, so one that aliased to register 0x40 would show here.
  EXPECT_EQ(Scratch.Get(0x40, 4), 0x11111111u);
}

}  // namespace
