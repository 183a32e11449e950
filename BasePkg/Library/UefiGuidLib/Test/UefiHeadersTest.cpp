// The UEFI headers as host code sees them: GUIDs keep the standard byte
// order in memory, and the tables keep their member order.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Guid/EventGroup.h>
#include <Protocol/LoadedImage.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UefiHeaders, GuidsKeepTheirByteOrderInMemory) {
  // The first three fields are little-endian, the last eight bytes in order.
  static const uint8_t GlobalVariable[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                             0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  EXPECT_EQ(0, std::memcmp(&gEfiGlobalVariableGuid, GlobalVariable, 16));
  static const uint8_t ReadyToBoot[16] = {0xB3, 0x8F, 0xE8, 0x7C, 0xD7, 0x4B, 0x79, 0x46,
                                          0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B};
  EXPECT_EQ(0, std::memcmp(&gEfiEventReadyToBootGuid, ReadyToBoot, 16));
}

TEST(UefiHeaders, SignaturesSpellTheirNames) {
  uint64_t Signatures[] = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_BOOT_SERVICES_SIGNATURE,
                           EFI_RUNTIME_SERVICES_SIGNATURE};
  EXPECT_EQ(0, std::memcmp(Signatures, "IBI SYSTBOOTSERVRUNTSERV", 24));
}

}  // namespace
