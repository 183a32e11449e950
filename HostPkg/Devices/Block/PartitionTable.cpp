// MBR and GPT partition tables.
#include <HostBlockDevices.h>
#include <HostCrc32.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

#pragma pack(push, 1)
// Finds the partitions of a disk through a caller-supplied block reader. ReadPartitionTable starts
// at block 0 and either takes the four MBR slots or, when one of them has the protective type,
// hands over to ReadGpt for the primary header and then the backup. The packed structs mirror the
// on-disk bytes and are filled by copying. Both paths yield PartitionEntry records that do not
// overlap, but they treat a bad entry differently: a GPT entry is skipped, whereas an MBR one
// rejects the whole table.
struct MbrEntry {
  uint8_t Boot;
  uint8_t StartChs[3];
  uint8_t OsType;
  uint8_t EndChs[3];
  uint32_t StartingLba;
  uint32_t SizeInLba;
};
struct GptHeader {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t HeaderCrc32;
  uint32_t Reserved;
  uint64_t MyLba;
  uint64_t AlternateLba;
  uint64_t FirstUsableLba;
  uint64_t LastUsableLba;
  EFI_GUID DiskGuid;
  uint64_t PartitionEntryLba;
  uint32_t NumberOfPartitionEntries;
  uint32_t SizeOfPartitionEntry;
  uint32_t PartitionEntryArrayCrc32;
};
struct GptEntry {
  EFI_GUID TypeGuid;
  EFI_GUID UniqueGuid;
  uint64_t StartingLba;
  uint64_t EndingLba;
  uint64_t Attributes;
  char16_t Name[36];
};
#pragma pack(pop)
// The structs are copied straight from disk bytes, so a changed field or lost packing would shift
// what follows it; this stops the build instead.
static_assert(sizeof(MbrEntry) == 16 && sizeof(GptHeader) == 92 && sizeof(GptEntry) == 128, "table layouts");

constexpr uint64_t kGptSignature = 0x5452415020494645ULL;  // "EFI PART"
constexpr uint8_t kProtectiveType = 0xEE;
// An entry array larger than this is not a partition table.
constexpr uint64_t kMaxEntryBytes = 1 << 20;

// Copying instead of casting the pointer allows any byte offset, whatever alignment T needs.
template <typename T> T Load(const uint8_t *Bytes) {
  T Value;
  std::memcpy(&Value, Bytes, sizeof(T));
  return Value;
}

bool ZeroGuid(const EFI_GUID &Guid) {
  static const EFI_GUID kZero{};
  return std::memcmp(&Guid, &kZero, sizeof(Guid)) == 0;
}

// Whether two ranges of blocks share a block.
bool Overlap(uint64_t FirstA, uint64_t CountA, uint64_t FirstB, uint64_t CountB) {
  return FirstA < FirstB + CountB && FirstB < FirstA + CountA;
}

// The partitions of a GPT whose header is at Lba; false when the header or
// its entry array does not hold together.
bool ReadGpt(const BlockReader &Read, uint32_t BlockSize, uint64_t Blocks, uint64_t Lba,
             std::vector<PartitionEntry> &Found) {
  std::vector<uint8_t> Block(BlockSize);
  // The size test comes before the read and the Load below, which needs a full 92-byte header in
  // the block.
  if (BlockSize < sizeof(GptHeader) || !Read(Lba, 1, Block.data())) {
    return false;
  }
  GptHeader Header = Load<GptHeader>(Block.data());
  // HeaderSize is bounded by the block because the checksum below runs over that many bytes of it.
  // MyLba must name the block just read, so a primary header copied to the backup's place is
  // refused.
  if (Header.Signature != kGptSignature || Header.HeaderSize < sizeof(GptHeader) || Header.HeaderSize > BlockSize ||
      Header.MyLba != Lba) {
    return false;
  }
  // The checksum is defined with its own field as zero, so the stored value is kept aside before
  // those four bytes are cleared in the raw block.
  const uint32_t Stored = Header.HeaderCrc32;
  std::memset(Block.data() + offsetof(GptHeader, HeaderCrc32), 0, 4);
  if (Crc32(Block.data(), Header.HeaderSize) != Stored) {
    return false;
  }
  // Widened to 64 bits before multiplying, so two large 32-bit fields cannot wrap. 128 entries of
  // 128 bytes make 16384 bytes, or 32 blocks of 512.
  const uint64_t EntryBytes = uint64_t(Header.NumberOfPartitionEntries) * Header.SizeOfPartitionEntry;
  const uint64_t EntryBlocks = (EntryBytes + BlockSize - 1) / BlockSize;
  // These tests must precede the allocation and read below, as they cap the array's size and keep
  // it on the disk. PartitionEntryLba is checked against Blocks before the subtraction, which
  // could otherwise wrap. The array must also stay clear of the usable blocks.
  if (Header.SizeOfPartitionEntry < sizeof(GptEntry) || Header.SizeOfPartitionEntry % 8 != 0 ||
      EntryBytes > kMaxEntryBytes || Header.FirstUsableLba > Header.LastUsableLba ||
      Header.LastUsableLba >= Blocks || Header.PartitionEntryLba >= Blocks ||
      EntryBlocks > Blocks - Header.PartitionEntryLba ||
      Overlap(Header.PartitionEntryLba, EntryBlocks, Header.FirstUsableLba,
              Header.LastUsableLba - Header.FirstUsableLba + 1)) {
    return false;
  }
  std::vector<uint8_t> Entries(EntryBlocks * BlockSize);
  if (EntryBlocks != 0 && !Read(Header.PartitionEntryLba, EntryBlocks, Entries.data())) {
    return false;
  }
  // Covers only EntryBytes, not the padding that fills the last block.
  if (Crc32(Entries.data(), EntryBytes) != Header.PartitionEntryArrayCrc32) {
    return false;
  }
  for (uint32_t Index = 0; Index < Header.NumberOfPartitionEntries; Index++) {
    // Steps by the size the header gives, which may exceed the 128 bytes loaded.
    const GptEntry Entry = Load<GptEntry>(Entries.data() + uint64_t(Index) * Header.SizeOfPartitionEntry);
    if (ZeroGuid(Entry.TypeGuid)) {
      continue;
    }
    if (Entry.StartingLba > Entry.EndingLba || Entry.StartingLba < Header.FirstUsableLba ||
        Entry.EndingLba > Header.LastUsableLba) {
      continue;  // out of range: left out
    }
    const uint64_t Count = Entry.EndingLba - Entry.StartingLba + 1;
    // The earlier entry wins: a later one sharing a block with it is dropped.
    const bool Clashes = std::any_of(Found.begin(), Found.end(), [&](const PartitionEntry &Other) {
      return Overlap(Entry.StartingLba, Count, Other.FirstBlock, Other.Blocks);
    });
    if (Clashes) {
      continue;
    }
    // The number is the slot plus one, so skipped slots leave gaps and later partitions keep their
    // numbers.
    PartitionEntry Part{PartitionEntry::Scheme::Gpt, Index + 1, Entry.StartingLba, Count, 0, Entry.UniqueGuid,
                        Entry.TypeGuid, 0};
    Found.push_back(Part);
  }
  return true;
}

}  // namespace

DevicePathBytes PartitionEntry::Node() const {
  return Kind == Scheme::Gpt ? HardDriveGptNode(Number, FirstBlock, Blocks, PartitionGuid)
                             : HardDriveMbrNode(Number, FirstBlock, Blocks, DiskSignature);
}

std::vector<PartitionEntry> ReadPartitionTable(const BlockReader &Read, uint32_t BlockSize, uint64_t Blocks) {
  std::vector<PartitionEntry> Found;
  std::vector<uint8_t> Mbr(BlockSize);
  if (BlockSize < 512 || Blocks < 2 || !Read(0, 1, Mbr.data()) || Mbr[510] != 0x55 || Mbr[511] != 0xAA) {
    return Found;
  }
  MbrEntry Entries[4];
  std::memcpy(Entries, Mbr.data() + 446, sizeof(Entries));
  // One protective slot is enough, and the other slots are then ignored even if both GPT copies
  // fail.
  const bool Protective = std::any_of(std::begin(Entries), std::end(Entries),
                                      [](const MbrEntry &Entry) { return Entry.OsType == kProtectiveType; });
  if (Protective) {
    // The primary table at block 1, else the backup at the last block.
    if (!ReadGpt(Read, BlockSize, Blocks, 1, Found)) {
      Found.clear();
      if (!ReadGpt(Read, BlockSize, Blocks, Blocks - 1, Found)) {
        Found.clear();
      }
    }
    return Found;
  }
  const uint32_t Signature = Load<uint32_t>(Mbr.data() + 440);
  for (uint32_t Slot = 0; Slot < 4; Slot++) {
    const MbrEntry &Entry = Entries[Slot];
    if (Entry.OsType == 0 || Entry.SizeInLba == 0) {
      continue;
    }
    // Held in 64 bits so that First + Count cannot wrap when both fields are near the 32-bit
    // limit.
    const uint64_t First = Entry.StartingLba, Count = Entry.SizeInLba;
    const bool Clashes = std::any_of(Found.begin(), Found.end(), [&](const PartitionEntry &Other) {
      return Overlap(First, Count, Other.FirstBlock, Other.Blocks);
    });
    // A table that does not fit the disk, or whose entries overlap, is not
    // a partition table at all.
    if (First == 0 || First + Count > Blocks || Clashes) {
      // Partitions already found from earlier slots are discarded too.
      return {};
    }
    // Extended partitions hold partitions of their own: not a partition here.
    if (Entry.OsType == 0x05 || Entry.OsType == 0x0F || Entry.OsType == 0x85) {
      // This follows the fit check, so an extended entry that runs off the disk still rejects the
      // table. As it is not added to Found, later slots are not compared with it.
      continue;
    }
    Found.push_back({PartitionEntry::Scheme::Mbr, Slot + 1, First, Count, Signature, {}, {}, Entry.OsType});
  }
  return Found;
}

}  // namespace host
