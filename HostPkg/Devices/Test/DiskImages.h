// Disk images made by the tests: a legacy MBR or a GPT (with its protective
// MBR, both headers and both entry arrays), in memory or in a file.
#pragma once

#include <HostCrc32.h>
#include <Uefi.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace host::test {

constexpr uint32_t kBlock = 512;

struct MbrPart {
  uint8_t Type;
  uint32_t First, Count;
};

// A disk of Blocks blocks with an MBR of up to four entries.
inline std::vector<uint8_t> MbrDisk(uint64_t Blocks, std::vector<MbrPart> Parts, uint32_t Signature = 0x12345678) {
  std::vector<uint8_t> Disk(Blocks * kBlock, 0);
  std::memcpy(&Disk[440], &Signature, 4);
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    uint8_t *Entry = &Disk[446 + 16 * Index];
    Entry[4] = Parts[Index].Type;
    std::memcpy(Entry + 8, &Parts[Index].First, 4);
    std::memcpy(Entry + 12, &Parts[Index].Count, 4);
  }
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  return Disk;
}

struct GptPart {
  EFI_GUID Type, Unique;
  uint64_t First, Last;
};

// A disk with a GPT of 128 entries of 128 bytes (32 blocks) at block 2, the
// backup entries before the backup header at the last block.
inline std::vector<uint8_t> GptDisk(uint64_t Blocks, std::vector<GptPart> Parts) {
  std::vector<uint8_t> Disk = MbrDisk(Blocks, {{0xEE, 1, static_cast<uint32_t>(Blocks - 1)}}, 0);
  std::vector<uint8_t> Entries(128 * 128, 0);
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    uint8_t *Entry = &Entries[128 * Index];
    std::memcpy(Entry, &Parts[Index].Type, 16);
    std::memcpy(Entry + 16, &Parts[Index].Unique, 16);
    std::memcpy(Entry + 32, &Parts[Index].First, 8);
    std::memcpy(Entry + 40, &Parts[Index].Last, 8);
  }
  const uint32_t EntriesCrc = Crc32(Entries.data(), Entries.size());
  auto Header = [&](uint64_t My, uint64_t Alternate, uint64_t EntryLba) {
    uint8_t *H = &Disk[My * kBlock];
    const uint64_t Signature = 0x5452415020494645ULL, FirstUsable = 34, LastUsable = Blocks - 34;
    const uint32_t Revision = 0x00010000, Size = 92, Count = 128, EntrySize = 128;
    std::memcpy(H, &Signature, 8);
    std::memcpy(H + 8, &Revision, 4);
    std::memcpy(H + 12, &Size, 4);
    std::memcpy(H + 24, &My, 8);
    std::memcpy(H + 32, &Alternate, 8);
    std::memcpy(H + 40, &FirstUsable, 8);
    std::memcpy(H + 48, &LastUsable, 8);
    std::memcpy(H + 72, &EntryLba, 8);
    std::memcpy(H + 80, &Count, 4);
    std::memcpy(H + 84, &EntrySize, 4);
    std::memcpy(H + 88, &EntriesCrc, 4);
    const uint32_t HeaderCrc = Crc32(H, 92);
    std::memcpy(H + 16, &HeaderCrc, 4);
    std::memcpy(&Disk[EntryLba * kBlock], Entries.data(), Entries.size());
  };
  Header(1, Blocks - 1, 2);
  Header(Blocks - 1, 1, Blocks - 33);
  return Disk;
}

inline void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
}

inline constexpr EFI_GUID kDataType = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
inline constexpr EFI_GUID kPartA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID kPartB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

}  // namespace host::test
