// The board of hostvm boot: the RAM split of both machine types, the memory
// bytes of CMOS, and the configuration device's items and files, read
// through the ports as firmware reads them.
#include <HostBoard.h>
#include <HostClock.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the board by what a guest can observe. The first test needs only a configuration and its
// computed RAM split; the fixture's tests build a Board on a Machine and read CMOS through ports
// 0x70 and 0x71 and the configuration device through 0x510 and 0x511. The last test covers the
// parsing of file options and memory sizes.
constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

TEST(BoardSplit, RamIsSplitAsTheHypervisorSplitsItForEachMachineType) {
  struct Case {
    uint16_t Bridge;
    uint64_t Ram, MaxBelow, Below, Above;
  };
  // A MaxBelow of 0 leaves the machine type's own limit in force. The rows sit around the
  // thresholds: bridge 0x29C0 keeps 2 GiB whole but splits 0xB0000000 at 2 GiB, and bridge 0x1237
  // keeps 3 GiB whole but splits 0xE0000000 at 3 GiB, leaving 0x20000000 above.
  const Case Cases[] = {
      {0x29C0, 128 * MiB, 0, 128 * MiB, 0},
      {0x29C0, 2 * GiB, 0, 2 * GiB, 0},
      {0x29C0, 0xB0000000, 0, 2 * GiB, 0xB0000000 - 2 * GiB},
      {0x29C0, 4 * GiB, 0, 2 * GiB, 2 * GiB},
      {0x29C0, 6 * GiB, 1 * GiB, 1 * GiB, 5 * GiB},
      {0x1237, 3 * GiB, 0, 3 * GiB, 0},
      {0x1237, 0xE0000000, 0, 3 * GiB, 0x20000000},
      {0x1237, 8 * GiB, 0, 3 * GiB, 5 * GiB},
      {0x1237, 3 * GiB, 1 * GiB, 1 * GiB, 2 * GiB},
      {0x1237, 512 * MiB, 1 * GiB, 512 * MiB, 0},
  };
  for (const Case &C : Cases) {
    host::BoardConfig Config;
    Config.HostBridge = C.Bridge;
    Config.RamSize = C.Ram;
    Config.MaxRamBelow4G = C.MaxBelow;
    EXPECT_EQ(Config.Below4G(), C.Below) << std::hex << C.Bridge << " " << C.Ram;
    EXPECT_EQ(Config.Above4G(), C.Above) << std::hex << C.Bridge << " " << C.Ram;
  }
}

class BoardPorts : public ::testing::Test {
 protected:
  host::Machine Vm;
  host::VirtualClock Clock{Vm};
  uint8_t Cmos(uint8_t Index) {
    // On a PC, bit 7 of this port masks NMIs and is not part of the index, so the register
    // selected is still Index.
    Vm.IoWrite(0x70, 1, Index | 0x80);
    return static_cast<uint8_t>(Vm.IoRead(0x71, 1));
  }
  std::vector<uint8_t> Item(uint16_t Key, size_t Size) {
    // The key is selected once, and each read of the data port then yields the item's next byte.
    Vm.IoWrite(0x510, 2, Key);
    std::vector<uint8_t> Bytes;
    for (size_t Index = 0; Index < Size; Index++) {
      Bytes.push_back(static_cast<uint8_t>(Vm.IoRead(0x511, 1)));
    }
    return Bytes;
  }
  // Runs after the test body has destroyed its Board, so faults raised during that destruction
  // also fail the test.
  void TearDown() override {
    for (const auto &Fault : Vm.Faults()) {
      ADD_FAILURE() << "machine fault: " << Fault;
    }
  }
};

TEST_F(BoardPorts, CmosHoldsTheMemorySizesAndTheProcessorCount) {
  host::BoardConfig Config;
  Config.RamSize = 6 * GiB;
  Config.MaxRamBelow4G = 1808 * MiB;
  Config.Cpus = 4;
  host::Board Board(Vm, Clock, Config);
  // 1808 MiB below 4 GiB: 0x7000 units of 64 KiB above 16 MiB.
  EXPECT_EQ(Cmos(0x34), 0x00);
  // 1808 - 16 = 1792 MiB, at 16 units per MiB, makes 28672 or 0x7000: low byte 0, high byte 0x70.
  EXPECT_EQ(Cmos(0x35), 0x70);
  EXPECT_EQ(Cmos(0x15) | Cmos(0x16) << 8, 640);
  // These registers count KiB above 1 MiB in 16 bits, which is too few for this much memory, so
  // they saturate.
  EXPECT_EQ(Cmos(0x17) | Cmos(0x18) << 8, 0xFFFF);
  EXPECT_EQ(Cmos(0x30) | Cmos(0x31) << 8, 0xFFFF);
  // The rest above: 6 GiB - 1808 MiB = 0x4F00 units... of 64 KiB.
  const uint32_t Above = Cmos(0x5B) | Cmos(0x5C) << 8 | Cmos(0x5D) << 16;
  // 4336 MiB is 0x10F00 units, so this case needs the third byte as well.
  EXPECT_EQ(static_cast<uint64_t>(Above) * 64 * 1024, 6 * GiB - 1808 * MiB);
  // The register holds the processor count less one.
  EXPECT_EQ(Cmos(0x5F), 3);
  EXPECT_EQ(Cmos(0x0D), 0x80);
  // A byte firmware writes reads back; register D does not change.
  Vm.IoWrite(0x70, 1, 0x0F);
  Vm.IoWrite(0x71, 1, 0xFE);
  EXPECT_EQ(Cmos(0x0F), 0xFE);
  Vm.IoWrite(0x70, 1, 0x0D);
  Vm.IoWrite(0x71, 1, 0);
  EXPECT_EQ(Cmos(0x0D), 0x80);
}

TEST_F(BoardPorts, TheConfigurationDeviceListsItsFilesInNameOrder) {
  host::BoardConfig Config;
  Config.HostBridge = 0x1237;
  Config.RamSize = 5 * GiB;
  Config.Cpus = 2;
  Config.Files.push_back({"opt/zolt/X-PciMmio64Mb", {'6', '4'}});
  Config.Files.push_back({"etc/msr_feature_control", {5, 0, 0, 0, 0, 0, 0, 0}});
  host::Board Board(Vm, Clock, Config);
  ASSERT_EQ(Board.SetUpError(), "");
  EXPECT_EQ(Item(0x00, 4), (std::vector<uint8_t>{'Q', 'E', 'M', 'U'}));
  EXPECT_EQ(Item(0x01, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(Item(0x05, 2), (std::vector<uint8_t>{2, 0}));
  const std::vector<uint8_t> Directory = Item(0x19, 4 + 4 * 64);
  // The directory starts with a big-endian 32-bit count, so a small count shows in byte 3. Entries
  // of 64 bytes follow: size, key, two reserved bytes and, from byte 8, the name.
  EXPECT_EQ(Directory[3], 4);
  const char *Names[] = {"etc/e820", "etc/msr_feature_control", "etc/system-states", "opt/zolt/X-PciMmio64Mb"};
  // The memory map takes 40 bytes: two entries of 20, each an 8-byte base, an 8-byte length and a
  // 4-byte type.
  const unsigned Sizes[] = {40, 8, 6, 2};
  for (unsigned Index = 0; Index < 4; Index++) {
    const uint8_t *Entry = Directory.data() + 4 + 64 * Index;
    EXPECT_STREQ(reinterpret_cast<const char *>(Entry + 8), Names[Index]);
    EXPECT_EQ(Entry[3], Sizes[Index]) << Names[Index];
    // Keys run from 0x20 in name order, although the configuration gave its two files in the
    // opposite order.
    EXPECT_EQ(Entry[4] << 8 | Entry[5], 0x20 + Index) << Names[Index];
  }
  // The memory map: 3 GiB at 0 and 2 GiB at 4 GiB, both RAM.
  const std::vector<uint8_t> Map = Item(0x20, 40);
  uint64_t Length0, Base1, Length1;
  std::memcpy(&Length0, &Map[8], 8);
  std::memcpy(&Base1, &Map[20], 8);
  std::memcpy(&Length1, &Map[28], 8);
  EXPECT_EQ(Length0, 3 * GiB);
  EXPECT_EQ(Base1, 4 * GiB);
  EXPECT_EQ(Length1, 2 * GiB);
  EXPECT_EQ(Map[16], 1);
  EXPECT_EQ(Map[36], 1);
  // S3 offered: byte 3 bit 7.
  EXPECT_EQ(Item(0x22, 6)[3], 0x81);
  // Past the end: zeros.
  EXPECT_EQ(Item(0x23, 3), (std::vector<uint8_t>{'6', '4', 0}));
}

TEST_F(BoardPorts, AFileGivenTwiceIsRefused) {
  host::BoardConfig Config;
  // The board supplies etc/e820 itself, so a single file of that name in the configuration is
  // already a duplicate. It is reported through SetUpError and not as a machine fault, which
  // TearDown would reject.
  Config.Files.push_back({"etc/e820", {}});
  host::Board Board(Vm, Clock, Config);
  EXPECT_EQ(Board.SetUpError(), "the firmware configuration file etc/e820 is given twice");
}

TEST(FwCfgOption, FilesComeFromTextOrAFile) {
  host::FwCfgFile File;
  std::string Error;
  ASSERT_TRUE(host::ParseFwCfgFile("name=opt/zolt/PcdSetNxForStack,string=y", File, Error)) << Error;
  EXPECT_EQ(File.Name, "opt/zolt/PcdSetNxForStack");
  EXPECT_EQ(File.Bytes, (std::vector<uint8_t>{'y'}));
  // Refused for having neither a string nor a file; the next one lacks the name= key.
  EXPECT_FALSE(host::ParseFwCfgFile("name=opt/x", File, Error));
  EXPECT_FALSE(host::ParseFwCfgFile("opt/x,string=1", File, Error));
  EXPECT_FALSE(host::ParseFwCfgFile("name=opt/x,file=/nonexistent/file", File, Error));
  EXPECT_EQ(Error, "--fw-cfg: cannot read /nonexistent/file");
  uint64_t Bytes = 0;
  // A number without a suffix counts MiB, so 2048 means 2 GiB.
  EXPECT_TRUE(host::ParseMemorySize("2048", Bytes));
  EXPECT_EQ(Bytes, 2 * GiB);
  EXPECT_TRUE(host::ParseMemorySize("6G", Bytes));
  EXPECT_EQ(Bytes, 6 * GiB);
  EXPECT_FALSE(host::ParseMemorySize("6T", Bytes));
  EXPECT_FALSE(host::ParseMemorySize("G", Bytes));
}

}  // namespace
