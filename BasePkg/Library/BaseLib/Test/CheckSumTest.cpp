// 8-bit sums and checksums.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

namespace {

// Checks that sums are kept modulo 256, that sum plus checksum is 0, and that bad ranges give 0
// with a report.
class CheckSum : public host::MachineTest {};

TEST_F(CheckSum, SumWrapsAndChecksumCompletesToZero) {
  const UINT8 Small[] = {1, 2, 3};
  EXPECT_EQ(Sum8(Small, 3), 6);
  EXPECT_EQ(Checksum8(Small, 3), 0xFA);
  // 0xFF + 0x02 + 0x80 + 0x80 is 0x201, which keeps 0x01.
  const UINT8 Wraps[] = {0xFF, 0x02, 0x80, 0x80};
  EXPECT_EQ(Sum8(Wraps, 4), 0x01);
  EXPECT_EQ((UINT8)(Sum8(Wraps, 4) + Checksum8(Wraps, 4)), 0);
  EXPECT_EQ(Sum8(Small, 0), 0);
  EXPECT_EQ(Checksum8(Small, 0), 0);
}

TEST_F(CheckSum, BadArgumentsReport) {
  EXPECT_EQ(Checksum8(nullptr, 4), 0);
  EXPECT_NE(Vm.DebugOutput().find("): Buffer != ((void *) 0)\r\n"), std::string::npos);
  Vm.ClearDebugOutput();
  // From this address 0x10 bytes remain before the address space ends, so 0x11 is one too many.
  EXPECT_EQ(Sum8((const UINT8 *)(UINTN)0xFFFFFFFFFFFFFFF0ULL, 0x11), 0);
  EXPECT_NE(Vm.DebugOutput().find("): Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)\r\n"),
            std::string::npos);
}

}  // namespace
