// Shifts, bit scans, byte swapping and the unaligned little-endian words.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

#include <string>
#include <vector>

#include <HostAssertReports.h>

namespace {

// Compares the arithmetic helpers with literal results, and reads the assertion texts out of the
// machine's debug output to tell a refused argument from an accepted one. The debug output builds
// up within a test, so a check for no reports has to come before the calls that are meant to be
// refused.
class Arithmetic : public host::MachineTest {
 protected:
  std::vector<std::string> Reports() const { return host::AssertTexts(Vm.DebugOutput()); }
};

TEST_F(Arithmetic, HighestSetBit) {
  // Bit is a zero-based index and -1 stands for no set bit: 0x1FF has bits 0 to 8 set, so 8 is
  // expected.
  const struct {
    UINT64 Value;
    INTN Bit;
  } Cases64[] = {{0, -1}, {1, 0}, {0x100000000ULL, 32}, {0x8000000000000000ULL, 63}, {~0ULL, 63}, {0x1FF, 8}};
  for (const auto &C : Cases64) {
    EXPECT_EQ(HighestSetBit64(C.Value), C.Bit) << std::hex << C.Value;
  }
  const struct {
    UINT32 Value;
    INTN Bit;
  } Cases32[] = {{0, -1}, {1, 0}, {0x80000000u, 31}, {0x00010001u, 16}};
  for (const auto &C : Cases32) {
    EXPECT_EQ(HighestSetBit32(C.Value), C.Bit) << std::hex << C.Value;
  }
}

TEST_F(Arithmetic, ShiftsRefuseCountsOf64AndMore) {
  EXPECT_EQ(LShiftU64(1, 63), 0x8000000000000000ULL);
  EXPECT_EQ(RShiftU64(0x8000000000000000ULL, 63), 1u);
  EXPECT_EQ(RShiftU64(0xF0, 4), 0xFu);
  EXPECT_TRUE(Reports().empty());
  // C++ leaves a 64-bit shift by 64 or more undefined, so such counts must be reported and give 0.
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(RShiftU64(~0ULL, 200), 0u);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"Count < 64", "Count < 64"}));
}

TEST_F(Arithmetic, ByteSwap32ReversesTheBytes) {
  EXPECT_EQ(ByteSwap32(0x12345678), 0x78563412u);
  EXPECT_EQ(ByteSwap32(0x000000FF), 0xFF000000u);
}

TEST_F(Arithmetic, UnalignedWordsAreLittleEndianAtAnyAddress) {
  UINT8 Bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
  EXPECT_EQ(LoadU32(Bytes + 1), 0x44332211u);
  EXPECT_EQ(LoadU16(Bytes + 3), 0x4433u);
  EXPECT_EQ(LoadU64(Bytes + 3), 0xAA99887766554433ULL);

  UINT8 Out[12] = {};
  EXPECT_EQ(StoreU32(Out + 1, 0xDDCCBBAA), 0xDDCCBBAAu);
  EXPECT_EQ(StoreU16(Out + 5, 0x1234), 0x1234);
  // Storing back what was just loaded must change nothing, so Expected holds the two earlier
  // stores alone.
  EXPECT_EQ(StoreU64(Out + 3, LoadU64(Out + 3)), LoadU64(Out + 3));
  const UINT8 Expected[12] = {0, 0xAA, 0xBB, 0xCC, 0xDD, 0x34, 0x12, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<UINT8>(Out, Out + 12), std::vector<UINT8>(Expected, Expected + 12));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Arithmetic, UnalignedAccessRefusesNull) {
  EXPECT_EQ(LoadU16(nullptr), 0);
  EXPECT_EQ(LoadU32(nullptr), 0u);
  EXPECT_EQ(LoadU64(nullptr), 0u);
  // A refused store still returns its value.
  EXPECT_EQ(StoreU16(nullptr, 1), 1);
  EXPECT_EQ(StoreU32(nullptr, 2), 2u);
  EXPECT_EQ(StoreU64(nullptr, 3), 3u);
  EXPECT_EQ(Reports(), std::vector<std::string>(6, "Buffer != ((void *) 0)"));
}

}  // namespace
