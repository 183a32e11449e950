// Port, FIFO and MMIO access against the machine model: widths, byte order,
// and the refusal of misaligned or out-of-range accesses.
#include <HostMachineTest.h>

#include <Library/IoLib.h>

#include <cstring>
#include <HostAssertReports.h>
#include <string>
#include <vector>

namespace {

// Installs a port device that logs each access as text and an MMIO window backed by the Register
// array, then calls the library and checks what arrived. Port tests compare the Accesses log, so
// order, width and offset all matter. MMIO tests compare returned values and the array's bytes.
// Refusals are checked by unchanged device state together with the number of assertion reports.
class IoLib : public host::MachineTest {
 protected:
  // A device of 8 port bytes at 0x510 that records every access.
  void SetUp() override {
    MachineTest::SetUp();
    Vm.MapPorts(
        0x510, 8,
        [this](uint16_t Port, uint8_t Width) -> uint32_t {
          // An entry reads as direction, width and offset from 0x510: a 32-bit read of 0x510 logs
          // "r4@0".
          Accesses.push_back("r" + std::to_string(Width) + "@" + std::to_string(Port - 0x510));
          // Width 1 gives 0x11 and width 2 gives 0x2211. Width 4 has its own branch because
          // shifting a 32-bit value by 32 is undefined.
          return 0x44332211u & (Width == 4 ? ~0u : (1u << (8 * Width)) - 1);
        },
        [this](uint16_t Port, uint8_t Width, uint32_t Value) {
          Accesses.push_back("w" + std::to_string(Width) + "@" + std::to_string(Port - 0x510) + "=" +
                             std::to_string(Value));
        });
    Vm.MapMmio(
        0xFED00000, 0x100, [this](uint64_t Address, uint8_t Width) -> uint64_t {
          // Starting from zero leaves the upper bytes clear when Width is less than 8.
          uint64_t Value = 0;
          std::memcpy(&Value, Register + (Address - 0xFED00000), Width);
          return Value;
        },
        [this](uint64_t Address, uint8_t Width, uint64_t Value) {
          std::memcpy(Register + (Address - 0xFED00000), &Value, Width);
        });
  }

  std::vector<std::string> Accesses;
  UINT8 Register[0x100] = {};
};

TEST_F(IoLib, PortAccessesHaveTheirWidth) {
  EXPECT_EQ(WritePort8(0x511, 0xAB), 0xAB);
  EXPECT_EQ(WritePort16(0x512, 0x1234), 0x1234);
  EXPECT_EQ(WritePort32(0x514, 0xCAFEF00D), 0xCAFEF00Du);
  ReadPort8(0x513);
  ReadPort16(0x516);
  ReadPort32(0x510);
  // The log prints values in decimal: 171 is 0xAB, 4660 is 0x1234 and 3405705229 is 0xCAFEF00D.
  EXPECT_EQ(Accesses, (std::vector<std::string>{"w1@1=171", "w2@2=4660", "w4@4=3405705229", "r1@3", "r2@6",
                                                "r4@0"}));
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(IoLib, MisalignedOrOutOfRangePortsTouchNothing) {
  EXPECT_EQ(ReadPort32(0x512), 0xFFFFFFFFu);
  EXPECT_EQ(ReadPort16(0x511), 0xFFFF);
  EXPECT_EQ(WritePort32(0x511, 7), 7u);
  EXPECT_EQ(WritePort16(0x513, 7), 7);
  EXPECT_EQ(ReadPort8(0x10510), 0xFF);
  EXPECT_EQ(WritePort32(0x10510, 9), 9u);
  EXPECT_TRUE(Accesses.empty());
  // Each count is one refused read plus one refused write. Port 0x10510 is a multiple of 4, so its
  // 32-bit write passes the alignment check and is reported for range.
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "(Port & 3) == 0"), 2u);
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "(Port & 1) == 0"), 2u);
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "Port <= 0xFFFF"), 2u);
}

TEST_F(IoLib, FifosRepeatOnOnePort) {
  UINT8 Bytes[3];
  ReadPortFifo8(0x512, 3, Bytes);
  UINT16 Words[2] = {0x0102, 0x0304};
  WritePortFifo16(0x514, 2, Words);
  UINT32 Dwords[2];
  ReadPortFifo32(0x514, 2, Dwords);
  // The port stays the same for every item while the buffer advances: 258 is 0x0102 and 772 is
  // 0x0304.
  EXPECT_EQ(Accesses, (std::vector<std::string>{"r1@2", "r1@2", "r1@2", "w2@4=258", "w2@4=772", "r4@4", "r4@4"}));
  EXPECT_EQ(Bytes[0], 0x11);
  EXPECT_EQ(Dwords[1], 0x44332211u);
  Accesses.clear();
  // Zero items with a null buffer is allowed and silent; one item with a null buffer is refused,
  // which accounts for the single report below.
  ReadPortFifo8(0x510, 0, nullptr);
  WritePortFifo32(0x510, 1, nullptr);
  EXPECT_TRUE(Accesses.empty());
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "Buffer != ((void *) 0)"), 1u);
}

TEST_F(IoLib, MmioAccessesHaveTheirWidthAndAlignment) {
  EXPECT_EQ(WriteMmio64(0xFED00008, 0x1122334455667788ULL), 0x1122334455667788ULL);
  // Bytes lie in little-endian order, 0x88 at offset 8 up to 0x11 at offset 0xF, so the upper half
  // of the value is read at offset 0xC.
  EXPECT_EQ(ReadMmio32(0xFED0000C), 0x11223344u);
  EXPECT_EQ(ReadMmio16(0xFED0000A), 0x5566);
  EXPECT_EQ(ReadMmio8(0xFED00009), 0x77);
  WriteMmio8(0xFED00009, 0xEE);
  WriteMmio16(0xFED0000E, 0xBEEF);
  WriteMmio32(0xFED00010, 0x01020304);
  // The byte write replaced 0x77 at offset 9 and the word write replaced 0x1122 at offsets 0xE and
  // 0xF; the other bytes keep their first values.
  EXPECT_EQ(ReadMmio64(0xFED00008), 0xBEEF33445566EE88ULL);
  EXPECT_EQ(ReadMmio32(0xFED00010), 0x01020304u);
  EXPECT_EQ(Vm.DebugOutput(), "");

  const struct {
    UINTN Address;
    UINT8 Width;
    const char *Report;
  } Misaligned[] = {{0xFED00001, 2, "(Address & 1) == 0"},
                    {0xFED00002, 4, "(Address & 3) == 0"},
                    {0xFED00004, 8, "(Address & 7) == 0"}};
  for (const auto &C : Misaligned) {
    Vm.ClearDebugOutput();
    UINT8 Before[0x100];
    std::memcpy(Before, Register, sizeof Before);
    UINT64 Read = C.Width == 2 ? ReadMmio16(C.Address) : C.Width == 4 ? ReadMmio32(C.Address) : ReadMmio64(C.Address);
    // All ones of the access width: for width 2 the shift is 48, leaving 0xFFFF.
    EXPECT_EQ(Read, ~0ULL >> (64 - 8 * C.Width));
    C.Width == 2 ? (void)WriteMmio16(C.Address, 0) : C.Width == 4 ? (void)WriteMmio32(C.Address, 0)
                                                                  : (void)WriteMmio64(C.Address, 0);
    EXPECT_EQ(std::memcmp(Before, Register, sizeof Before), 0);
    // One report comes from the read and one from the write.
    EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), C.Report), 2u);
  }
}

}  // namespace
