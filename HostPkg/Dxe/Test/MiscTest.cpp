// The table itself, CRC-32, the monotonic count, copy and set memory, the
// configuration table and the image services' seam.
#include "BootServicesFixture.h"
#include "TableHeaderCrc.h"

#include <Guid/EventGroup.h>

#include <HostCrc32.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace host::test {
namespace {

using MiscServices = BootServicesTest;

// Calls boot services through the table's own members and compares the answers with known ones:
// the CRC-32 check value, hand-worked bytes for copies and fills, and entry counts for the
// configuration table. A few direct calls set up what the members then show, such as replaced
// image services or an attached system table. PretendStart and Count are the callbacks: one
// returns a status that proves it was reached, the other counts signals through its context
// pointer.
EFI_STATUS EFIAPI PretendStart(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_ABORTED; }

TEST_F(MiscServices, TableHeaderAndImageSeam) {
  EXPECT_EQ(EFI_BOOT_SERVICES_SIGNATURE, Bt->Hdr.Signature);
  EXPECT_EQ(sizeof(EFI_BOOT_SERVICES), Bt->Hdr.HeaderSize);
  EXPECT_TRUE(HeaderCrcHolds(Bt));
  // Every member is filled.
  const auto *Members = reinterpret_cast<void *const *>(reinterpret_cast<const UINT8 *>(Bt) + sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0; Index < 44; Index++) {
    // The table header takes 24 bytes, three 8-byte slots, so 3 is subtracted to get an index into
    // Members. Reserved lies at offset 160: 160 / 8 - 3 = 17, the one slot allowed to be null.
    if (Index != OFFSET_OF(EFI_BOOT_SERVICES, Reserved) / 8 - 3) {
      EXPECT_NE(nullptr, Members[Index]) << Index;
    }
  }
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->StartImage(Image, nullptr, nullptr));
  BootServices::ImageServices Images;
  // Only StartImage is replaced. EFI_ABORTED is not what the call gave before, so seeing it shows
  // that PretendStart ran, while Exit still answers EFI_UNSUPPORTED.
  Images.StartImage = PretendStart;
  Bs.SetImageServices(Images);
  EXPECT_EQ(EFI_ABORTED, Bt->StartImage(Image, nullptr, nullptr));
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->Exit(Image, EFI_SUCCESS, 0, nullptr));
  EXPECT_TRUE(HeaderCrcHolds(Bt));
}

// A bit at a time, straight from the polynomial: the reference the table
// forms are checked against.
uint32_t BitwiseCrc32(const uint8_t *Bytes, size_t Size) {
  uint32_t Value = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Value ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // Bits leave at the low end, so the polynomial is in its reflected form; a Value of 1
      // becomes 0xEDB88320.
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
  }
  // With no bytes the start value is merely inverted, so an empty block has CRC 0.
  return ~Value;
}

constexpr std::array<uint8_t, 9> kCheckDigits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32(kCheckDigits) == 0xCBF43926u, "the constant-expression form");

TEST(HostCrc32, EightByteSlicesAgreeWithTheBitwiseFormAtEveryLengthAndAlignment) {
  // The 8 extra bytes leave room for the offset: the furthest read ends at 7 + 4099 = 4106 of 4107
  // bytes.
  std::vector<uint8_t> Data(4099 + 8);
  uint32_t Seed = 12345;
  for (uint8_t &Byte : Data) {
    Seed = Seed * 1103515245u + 12345u;
    Byte = static_cast<uint8_t>(Seed >> 16);
  }
  std::vector<size_t> Lengths;
  for (size_t Length = 0; Length <= 72; Length++) {
    Lengths.push_back(Length);
  }
  Lengths.insert(Lengths.end(), {120, 127, 128, 129, 1023, 4096, 4099});
  for (size_t Offset = 0; Offset < 8; Offset++) {
    for (size_t Length : Lengths) {
      const uint8_t *At = Data.data() + Offset;
      EXPECT_EQ(BitwiseCrc32(At, Length), Crc32(At, Length)) << "offset " << Offset << " length " << Length;
    }
  }
  // A running CRC continued at any split point gives the whole block's.
  const std::span<const uint8_t> Block(Data.data() + 3, 67);
  // Both ends are included, so either part may be empty: at 0 the whole block is added to an empty
  // block's CRC, and at 67 nothing is added.
  for (size_t Split = 0; Split <= Block.size(); Split++) {
    EXPECT_EQ(Crc32(Block), Crc32Update(Crc32(Block.first(Split)), Block.subspan(Split))) << Split;
  }
}

TEST_F(MiscServices, Crc32CountAndMemory) {
  UINT8 Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  UINT32 Crc = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->CalculateCrc32(Check, sizeof Check, &Crc));
  EXPECT_EQ(0xCBF43926u, Crc);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CalculateCrc32(Check, 0, &Crc));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CalculateCrc32(nullptr, 1, &Crc));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CalculateCrc32(Check, 1, nullptr));

  UINT64 First = 0;
  UINT64 Second = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->GetNextMonotonicCount(&First));
  ASSERT_EQ(EFI_SUCCESS, Bt->GetNextMonotonicCount(&Second));
  EXPECT_EQ(First + 1, Second);
  EXPECT_EQ(1u, Bs.NextHighMonotonicCount());
  ASSERT_EQ(EFI_SUCCESS, Bt->GetNextMonotonicCount(&Second));
  EXPECT_EQ(1u, Second >> 32);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->GetNextMonotonicCount(nullptr));

  UINT8 Bytes[] = {1, 2, 3, 4, 5, 6};
  // A plain forward byte copy would spread the first 1 and leave 1 1 1 1 1 6; the expected bytes
  // need the source as it was before the copy.
  Bt->CopyMem(Bytes + 1, Bytes, 4);  // overlapping
  EXPECT_EQ(0, std::memcmp(Bytes, "\x01\x01\x02\x03\x04\x06", 6));
  Bt->SetMem(Bytes, 3, 0xEE);
  EXPECT_EQ(0, std::memcmp(Bytes, "\xEE\xEE\xEE\x03\x04\x06", 6));
}

void EFIAPI Count(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(MiscServices, ConfigurationTableEntriesAreKeptInTheSystemTable) {
  EFI_SYSTEM_TABLE System{};
  // The header CRC is taken over HeaderSize bytes, so the size has to be set before the table is
  // attached.
  System.Hdr.HeaderSize = sizeof System;
  Bs.AttachSystemTable(&System);
  constexpr EFI_GUID Vendor = {0x11223344, 0x5566, 0x7788, {9, 9, 9, 9, 9, 9, 9, 9}};
  EFI_GUID Guid = Vendor;
  int Signalled = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Signalled, &Vendor, &Event));

  int Table1 = 0;
  int Table2 = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallConfigurationTable(&Guid, &Table1));
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallConfigurationTable(G(gEfiEventReadyToBootGuid), &Table2));
  ASSERT_EQ(2u, System.NumberOfTableEntries);
  EXPECT_EQ(&Table1, System.ConfigurationTable[0].VendorTable);
  EXPECT_TRUE(HeaderCrcHolds(&System));
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallConfigurationTable(&Guid, &Table2));  // replaced in place
  EXPECT_EQ(&Table2, System.ConfigurationTable[0].VendorTable);
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallConfigurationTable(&Guid, nullptr));
  ASSERT_EQ(1u, System.NumberOfTableEntries);
  EXPECT_EQ(EFI_NOT_FOUND, Bt->InstallConfigurationTable(&Guid, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->InstallConfigurationTable(nullptr, &Table1));
  // Adding, replacing and removing the entry under Vendor signal once each. The other GUID's entry
  // and the refused calls add nothing.
  EXPECT_EQ(3, Signalled);
  EXPECT_TRUE(HeaderCrcHolds(&System));
}

}  // namespace
}  // namespace host::test
