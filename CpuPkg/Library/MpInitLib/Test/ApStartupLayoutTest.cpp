// The start-up code as the boot processor copies it: its size, the far jump
// that its real-mode part patches just before the long-mode entry, and the
// address map. Running the bytes needs a real processor (the QEMU boot).
#include <gtest/gtest.h>

#include "../MpInitLibInternal.h"

namespace {

TEST(ApStartupLayout, CodeRecordAndParkLoopLieWhereTheMapSays) {
  STARTUP_CODE_ADDRESS_MAP Map = {};
  StartupCodeAddressMap(&Map);
  EXPECT_EQ(Map.StartupCodeSize, 0x191u);
  EXPECT_EQ(Map.LongModeEntryOffset, 0xA4u);
  EXPECT_EQ(Map.ParkLoopSize, 0x5Fu);
  EXPECT_EQ(Map.ParkLoop, Map.StartupCode + 0x191);
  EXPECT_EQ(Map.StartupCode & 0xFFF, 0u);
  const auto *Code = reinterpret_cast<const UINT8 *>(Map.StartupCode);
  // The far jump of 32-bit offset form: offset at entry - 6, selector at
  // entry - 2, both zero until the real-mode part patches them.
  EXPECT_EQ(Code[0xA4 - 8], 0x66);
  EXPECT_EQ(Code[0xA4 - 7], 0xEA);
  for (int Offset = 0xA4 - 6; Offset < 0xA4; Offset++) {
    EXPECT_EQ(Code[Offset], 0) << Offset;
  }
  // The first instruction saves EAX (the BIST) in EBP; the long-mode entry
  // loads DS from DX.
  EXPECT_EQ(Code[0], 0x66);
  EXPECT_EQ(Code[1], 0x89);
  EXPECT_EQ(Code[2], 0xC5);
  EXPECT_EQ(Code[0xA4], 0x8E);
  EXPECT_EQ(Code[0xA5], 0xDA);
  // The record behind the code, as the BSP fills it.
  EXPECT_EQ(sizeof(AP_STARTUP_EXCHANGE), 0x8Cu);
  EXPECT_EQ(kSavedLowMemorySize, 0x21Du);
}

}  // namespace
