// Partition tables read as the partition driver reads them, and the block
// and disk I/O protocols over a disk image and its partitions.
#include "DiskImages.h"

#include <HostBlockDevices.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace host::test {
namespace {

// Builds small disk images and checks what the partition reader and the block and disk I/O
// protocols make of them. The table tests pass an image in memory through Read, whose reader
// refuses blocks past the end, and compare the entries as the short strings Summary makes. The
// device tests open an image file in a temporary folder and stack the whole disk, a partition and
// byte-wise access on top of each other. Blocks after the first are filled with their own number,
// so a byte read back tells which block it came from.
std::vector<PartitionEntry> Read(const std::vector<uint8_t> &Disk) {
  const auto Reader = [&](uint64_t Lba, uint64_t Count, uint8_t *Buffer) {
    if ((Lba + Count) * kBlock > Disk.size()) {
      return false;
    }
    std::memcpy(Buffer, Disk.data() + Lba * kBlock, Count * kBlock);
    return true;
  };
  return ReadPartitionTable(Reader, kBlock, Disk.size() / kBlock);
}

// "number first count" per partition.
std::vector<std::string> Summary(const std::vector<PartitionEntry> &Parts) {
  // A refused table and a table without partitions both come out as an empty list, which is what
  // the refusal cases expect.
  std::vector<std::string> Lines;
  for (const auto &Part : Parts) {
    Lines.push_back(std::to_string(Part.Number) + " " + std::to_string(Part.FirstBlock) + " " +
                    std::to_string(Part.Blocks));
  }
  return Lines;
}

TEST(PartitionTable, ReadsMbrAndGptAndRefusesWhatDoesNotHoldTogether) {
  // In a GPT image of 2048 blocks the primary header is block 1 with its entries from block 2; the
  // backup header is the last block, 2047, with its entries from block 2015.
  auto CorruptPrimary = GptDisk(2048, {{kDataType, kPartA, 100, 199}});
  CorruptPrimary[1 * kBlock + 40] ^= 1;  // the header's CRC no longer matches
  auto CorruptBoth = CorruptPrimary;
  // With the backup header changed as well, there is no good copy left to fall back on.
  CorruptBoth[2047 * kBlock + 40] ^= 1;
  auto BadEntries = GptDisk(2048, {{kDataType, kPartA, 100, 199}});
  BadEntries[2 * kBlock + 32] ^= 1;  // an entry changed, so the array's CRC fails...
  BadEntries[2015 * kBlock + 32] ^= 1;  // ...in both copies
  auto NoSignature = MbrDisk(100, {{0x0C, 10, 20}});
  // The last byte of the 0x55 0xAA signature that closes the first sector.
  NoSignature[511] = 0;
  struct Case {
    const char *Name;
    // MbrDisk takes type, first block and count, GptDisk the first and last block inclusive: 300
    // to 1999 is expected as "2 300 1700".
    std::vector<uint8_t> Disk;
    // The two kinds of table differ on a bad entry. In an MBR, 10 + 20 = 30 reaches past the next
    // start at 25 and the whole table is dropped; in a GPT just the bad entry goes, so 150 to 160
    // is left out while 100 to 199 stays.
    std::vector<std::string> Expected;
  } Cases[] = {
      {"MBR partitions by slot", MbrDisk(100, {{0x0C, 10, 20}, {0, 0, 0}, {0x83, 40, 50}}), {"1 10 20", "3 40 50"}},
      {"an extended partition holds, not is, a partition", MbrDisk(100, {{0x0C, 10, 20}, {0x05, 40, 50}}), {"1 10 20"}},
      {"MBR entries that overlap", MbrDisk(100, {{0x0C, 10, 20}, {0x83, 25, 10}}), {}},
      {"an MBR entry past the disk", MbrDisk(100, {{0x0C, 90, 20}}), {}},
      {"no boot signature", NoSignature, {}},
      {"GPT", GptDisk(2048, {{kDataType, kPartA, 100, 199}, {kDataType, kPartB, 300, 1999}}),
       {"1 100 100", "2 300 1700"}},
      {"GPT entries out of range or overlapping are left out",
       GptDisk(2048, {{kDataType, kPartA, 100, 199}, {kDataType, kPartB, 150, 160}, {kDataType, kPartB, 10, 20},
                      {kDataType, kPartB, 500, 400}, {kDataType, kPartB, 1990, 2040}}),
       {"1 100 100"}},
      {"a corrupt primary GPT gives the backup's", CorruptPrimary, {"1 100 100"}},
      {"both GPT headers corrupt", CorruptBoth, {}},
      {"entry arrays that fail their CRC", BadEntries, {}},
      {"too small for a table", std::vector<uint8_t>(kBlock, 0), {}},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(C.Expected, Summary(Read(C.Disk))) << C.Name;
  }
  // The node's text gives start and size in hexadecimal: blocks 100 to 199 are 0x64 and 0x64, and
  // the MBR's 10 and 20 below are 0xA and 0x14.
  const auto Gpt = Read(GptDisk(2048, {{kDataType, kPartA, 100, 199}}));
  ASSERT_EQ(1u, Gpt.size());
  EXPECT_EQ(u"HD(1,GPT,11111111-2222-3333-4444-555555555555,0x64,0x64)",
            DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                AppendToPath(EndDevicePath(), Gpt[0].Node()).data())));
  const auto Mbr = Read(MbrDisk(100, {{0x0C, 10, 20}}, 0xBE1AFDFA));
  ASSERT_EQ(1u, Mbr.size());
  EXPECT_EQ(u"HD(1,MBR,0xBE1AFDFA,0xA,0x14)",
            DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                AppendToPath(EndDevicePath(), Mbr[0].Node()).data())));
}

class BlockDevices : public ::testing::Test {
 protected:
  BlockDevices() {
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable array.
    char Template[] = "/tmp/hostdisk-XXXXXX";
    Folder = mkdtemp(Template);
    std::vector<uint8_t> Disk = MbrDisk(64, {{0x0C, 8, 16}});
    for (size_t Index = 0; Index < Disk.size(); Index++) {
      // Block 0 is left alone because it holds the partition table.
      if (Index >= kBlock) {
        Disk[Index] = static_cast<uint8_t>(Index / kBlock);  // each block holds its number
      }
    }
    WriteFile(Folder + "/disk.img", Disk);
  }
  ~BlockDevices() override { std::filesystem::remove_all(Folder); }
  std::string Folder;
};

TEST_F(BlockDevices, BlockIoChecksEveryTransfer) {
  std::string Error;
  auto Image = DiskImage::Open(Folder + "/disk.img", false, Error);
  ASSERT_NE(nullptr, Image) << Error;
  DiskBlockIo Disk(*Image);
  auto *Io = Disk.Protocol();
  EXPECT_EQ(63u, Io->Media->LastBlock);
  EXPECT_FALSE(Io->Media->LogicalPartition);
  std::vector<uint8_t> Buffer(2 * kBlock);
  // The device has blocks 0 to 63, so two blocks from 63 run one past the end. The highest LBA
  // plus one wraps to 0, which a check on the plain sum would let through. A transfer of no bytes
  // succeeds.
  struct Case {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Expected;
  } Cases[] = {
      {1, 5, 2 * kBlock, Buffer.data(), EFI_SUCCESS},
      {2, 5, kBlock, Buffer.data(), EFI_MEDIA_CHANGED},
      {1, 5, kBlock + 1, Buffer.data(), EFI_BAD_BUFFER_SIZE},
      {1, 63, 2 * kBlock, Buffer.data(), EFI_INVALID_PARAMETER},
      {1, 64, kBlock, Buffer.data(), EFI_INVALID_PARAMETER},
      {1, ~EFI_LBA(0), kBlock, Buffer.data(), EFI_INVALID_PARAMETER},
      {1, 5, kBlock, nullptr, EFI_INVALID_PARAMETER},
      {1, 5, 0, Buffer.data(), EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(C.Expected, Io->ReadBlocks(Io, C.MediaId, C.Lba, C.Size, C.Buffer));
  }
  // Two blocks read from LBA 5 must arrive in order, 5 and then 6.
  Io->ReadBlocks(Io, 1, 5, 2 * kBlock, Buffer.data());
  EXPECT_EQ(5, Buffer[0]);
  EXPECT_EQ(6, Buffer[kBlock]);

  // A partition is its own range of blocks; disk I/O takes any bytes.
  PartitionBlockIo Part(Io, 8, 16);
  auto *PartIo = Part.Protocol();
  EXPECT_TRUE(PartIo->Media->LogicalPartition);
  EXPECT_EQ(15u, PartIo->Media->LastBlock);
  // Block 1 of a partition that starts at 8 is the disk's block 9.
  ASSERT_EQ(EFI_SUCCESS, PartIo->ReadBlocks(PartIo, 1, 1, kBlock, Buffer.data()));
  EXPECT_EQ(9, Buffer[0]);
  // The disk does have a block there, 8 + 16 = 24, but it lies outside the partition.
  EXPECT_EQ(EFI_INVALID_PARAMETER, PartIo->ReadBlocks(PartIo, 1, 16, kBlock, Buffer.data()));
  BlockDiskIo Bytes(PartIo);
  auto *DiskIo = Bytes.Protocol();
  uint8_t Three[3];
  // Three bytes across a block boundary: the last of partition block 0, which is disk block 8, and
  // two of the next.
  ASSERT_EQ(EFI_SUCCESS, DiskIo->ReadDisk(DiskIo, 1, kBlock - 1, 3, Three));
  EXPECT_EQ(8, Three[0]);
  EXPECT_EQ(9, Three[1]);
  const uint8_t Pattern[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(EFI_SUCCESS, DiskIo->WriteDisk(DiskIo, 1, 2 * kBlock - 1, 3, const_cast<uint8_t *>(Pattern)));
  // Read back through the whole disk: the pattern covers the last byte of block 9 and the first
  // two of block 10, and the bytes on either side must keep their old values.
  ASSERT_EQ(EFI_SUCCESS, Io->ReadBlocks(Io, 1, 9, 2 * kBlock, Buffer.data()));
  EXPECT_EQ(9, Buffer[kBlock - 2]);
  EXPECT_EQ(0xA1, Buffer[kBlock - 1]);
  EXPECT_EQ(0xA3, Buffer[kBlock + 1]);
  EXPECT_EQ(10, Buffer[kBlock + 2]);
  // The first of the two bytes is the partition's last, the second is past its end.
  EXPECT_EQ(EFI_INVALID_PARAMETER, DiskIo->ReadDisk(DiskIo, 1, 16 * kBlock - 1, 2, Three));
  EXPECT_EQ(EFI_MEDIA_CHANGED, DiskIo->ReadDisk(DiskIo, 7, 0, 1, Three));
}

// A whole disk's entry points refuse a partition's instance and the other
// way round, rather than taking one kind of device for the other.
TEST_F(BlockDevices, EntryPointsRefuseAnInstanceOfTheOtherKind) {
  std::string Error;
  auto Image = DiskImage::Open(Folder + "/disk.img", false, Error);
  ASSERT_NE(nullptr, Image) << Error;
  DiskBlockIo Disk(*Image);
  PartitionBlockIo Part(Disk.Protocol(), 8, 16);
  EFI_BLOCK_IO_PROTOCOL *Io = Disk.Protocol();
  EFI_BLOCK_IO_PROTOCOL *PartIo = Part.Protocol();
  std::vector<uint8_t> Buffer(kBlock);
  // Apart from the instance the arguments are valid for both devices, so the refusal can only be
  // about the instance.
  EXPECT_EQ(EFI_INVALID_PARAMETER, PartIo->ReadBlocks(Io, 1, 0, kBlock, Buffer.data()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, PartIo->WriteBlocks(Io, 1, 0, kBlock, Buffer.data()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, PartIo->FlushBlocks(Io));
  EXPECT_EQ(EFI_INVALID_PARAMETER, PartIo->Reset(Io, FALSE));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->ReadBlocks(PartIo, 1, 0, kBlock, Buffer.data()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->WriteBlocks(PartIo, 1, 0, kBlock, Buffer.data()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->FlushBlocks(PartIo));
}

TEST_F(BlockDevices, AReadOnlyImageRefusesWrites) {
  std::string Error;
  auto Image = DiskImage::Open(Folder + "/disk.img", true, Error);
  ASSERT_NE(nullptr, Image);
  DiskBlockIo Disk(*Image);
  auto *Io = Disk.Protocol();
  EXPECT_TRUE(Io->Media->ReadOnly);
  std::vector<uint8_t> Buffer(kBlock);
  EXPECT_EQ(EFI_WRITE_PROTECTED, Io->WriteBlocks(Io, 1, 0, kBlock, Buffer.data()));
  BlockDiskIo Bytes(Io);
  // Byte-wise writes pass on the block device's refusal.
  EXPECT_EQ(EFI_WRITE_PROTECTED, Bytes.Protocol()->WriteDisk(Bytes.Protocol(), 1, 0, 1, Buffer.data()));
  EXPECT_EQ(nullptr, DiskImage::Open(Folder + "/missing.img", false, Error));
  EXPECT_NE(std::string::npos, Error.find("missing.img"));
  // A file of 100 bytes does not hold even one block.
  WriteFile(Folder + "/tiny.img", std::vector<uint8_t>(100, 0));
  EXPECT_EQ(nullptr, DiskImage::Open(Folder + "/tiny.img", false, Error));
}

}  // namespace
}  // namespace host::test
