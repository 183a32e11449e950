// The UEFI headers as host code sees them: GUIDs keep the standard byte
// order in memory, and the tables keep their member order.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Guid/EventGroup.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Guid/AprioriFileName.h>
#include <Protocol/LoadedImage.h>
#include <PiPei.h>
#include <Ppi/LoadFile.h>
#include <Ppi/Security2.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UefiHeaders, GuidsKeepTheirByteOrderInMemory) {
  // The first three fields are little-endian, the last eight bytes in order;
  // volume headers and the a-priori file carry such bytes as they stand.
  struct Case {
    const EFI_GUID *Guid;
    uint8_t Bytes[16];
  };
  static const Case Cases[] = {
      {&gEfiGlobalVariableGuid,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
      {&gEfiEventReadyToBootGuid,
       {0xB3, 0x8F, 0xE8, 0x7C, 0xD7, 0x4B, 0x79, 0x46, 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}},
      {&gEfiFirmwareFileSystem2Guid,
       {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}},
      {&gEfiFirmwareFileSystem3Guid,
       {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D, 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}},
      {&gPeiAprioriFileNameGuid,
       {0x0A, 0xCC, 0x45, 0x1B, 0x6A, 0x15, 0x8A, 0x42, 0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(0, std::memcmp(C.Guid, C.Bytes, 16)) << std::hex << C.Guid->Data1;
  }
}

TEST(UefiHeaders, SignaturesSpellTheirNames) {
  uint64_t Signatures[] = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_BOOT_SERVICES_SIGNATURE,
                           EFI_RUNTIME_SERVICES_SIGNATURE};
  EXPECT_EQ(0, std::memcmp(Signatures, "IBI SYSTBOOTSERVRUNTSERV", 24));
}

TEST(UefiHeaders, PeiGuidsAndSignatureKeepTheirByteOrder) {
  static const uint8_t LoadFile[16] = {0xFE, 0xAB, 0xE0, 0xB9, 0x79, 0x59, 0x14, 0x49,
                                       0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6};
  EXPECT_EQ(0, std::memcmp(&gEfiPeiLoadFilePpiGuid, LoadFile, 16));
  static const uint8_t Security2[16] = {0x23, 0xBE, 0xD0, 0xDC, 0x86, 0x95, 0xF4, 0x40,
                                        0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE};
  EXPECT_EQ(0, std::memcmp(&gEfiPeiSecurity2PpiGuid, Security2, 16));
  uint64_t Signature = PEI_SERVICES_SIGNATURE;
  EXPECT_EQ(0, std::memcmp(&Signature, "PEI SERV", 8));
}

}  // namespace
