// Builds small PE32+ images in memory for tests of the loader and the image
// checker: sections laid out one after another, directories pointing into
// them, every header field a test may want to spoil within reach.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host::test {

inline constexpr uint32_t kCode = 0x60000020;      // code, execute, read
inline constexpr uint32_t kReadOnly = 0x40000040;  // initialised data, read
inline constexpr uint32_t kWritable = 0xC0000040;  // initialised data, read, write

struct PeBuilder {
  struct Section {
    std::string Name;
    uint32_t Characteristics;
    std::vector<uint8_t> Data;
    uint32_t VirtualSize = 0;  // 0: the size of Data
  };

  uint16_t Machine = 0x8664;
  uint16_t Magic = 0x20B;
  uint16_t FileCharacteristics = 0x22;
  uint16_t Subsystem = 10;
  uint16_t DllCharacteristics = 0x100;  // NX compatible
  uint64_t ImageBase = 0x140000000;
  uint32_t SectionAlignment = 0x1000;
  uint32_t FileAlignment = 0x200;
  uint32_t EntryRva = 0;  // 0: the start of the first section
  std::vector<Section> Sections;
  std::map<unsigned, std::pair<uint32_t, uint32_t>> Directories;  // index -> (RVA, size)

  // Adds a section and returns the address it will have in the image.
  uint32_t Add(std::string Name, uint32_t Characteristics, std::vector<uint8_t> Data, uint32_t VirtualSize = 0) {
    Sections.push_back({std::move(Name), Characteristics, std::move(Data), VirtualSize});
    return RvaOf(Sections.size() - 1);
  }

  // The address of section Index; sections not yet added count as one page
  // at most, so a test can point at a section it is about to add.
  uint32_t RvaOf(size_t Index) const {
    uint32_t Rva = Align(HeaderSize(), SectionAlignment);
    for (size_t I = 0; I < Index; I++) {
      Rva += I < Sections.size() ? Align(Extent(Sections[I]), SectionAlignment) : Align(0x1000, SectionAlignment);
    }
    return Rva;
  }

  // A .reloc section with one block of DIR64 entries (or other types) for the
  // given addresses, and the base relocation directory pointing at it.
  void AddRelocations(const std::vector<uint32_t> &Rvas, uint16_t Type = 10) {
    std::vector<uint8_t> Block(8);
    uint32_t Page = Rvas.empty() ? 0 : Rvas[0] & ~0xFFFu;
    for (uint32_t Rva : Rvas) {
      uint16_t Entry = static_cast<uint16_t>((Type << 12) | (Rva - Page));
      Block.push_back(static_cast<uint8_t>(Entry));
      Block.push_back(static_cast<uint8_t>(Entry >> 8));
    }
    if (Block.size() % 4 != 0) {
      Block.insert(Block.end(), {0, 0});
    }
    uint32_t Size = static_cast<uint32_t>(Block.size());
    std::memcpy(Block.data(), &Page, 4);
    std::memcpy(Block.data() + 4, &Size, 4);
    uint32_t Rva = Add(".reloc", 0x42000040, Block);
    Directories[5] = {Rva, Size};
  }

  std::vector<uint8_t> Build() const {
    uint32_t Headers = HeaderSize();
    uint32_t FileHeaders = Align(Headers, FileAlignment);
    std::vector<uint8_t> File(FileHeaders, 0);
    File[0] = 'M';
    File[1] = 'Z';
    Put32(File, 0x3C, 0x40);
    std::memcpy(&File[0x40], "PE\0\0", 4);
    size_t Coff = 0x44;
    Put16(File, Coff, Machine);
    Put16(File, Coff + 2, static_cast<uint16_t>(Sections.size()));
    Put16(File, Coff + 16, 240);
    Put16(File, Coff + 18, FileCharacteristics);
    size_t Optional = Coff + 20;
    Put16(File, Optional, Magic);
    Put32(File, Optional + 16, EntryRva != 0 ? EntryRva : RvaOf(0));
    Put64(File, Optional + 24, ImageBase);
    Put32(File, Optional + 32, SectionAlignment);
    Put32(File, Optional + 36, FileAlignment);
    Put32(File, Optional + 56, RvaOf(Sections.size()));
    Put32(File, Optional + 60, FileHeaders);
    Put16(File, Optional + 68, Subsystem);
    Put16(File, Optional + 70, DllCharacteristics);
    Put32(File, Optional + 108, 16);
    for (const auto &[Index, Directory] : Directories) {
      Put32(File, Optional + 112 + 8 * Index, Directory.first);
      Put32(File, Optional + 116 + 8 * Index, Directory.second);
    }
    size_t Table = Optional + 240;
    for (size_t Index = 0; Index < Sections.size(); Index++) {
      const Section &S = Sections[Index];
      size_t At = Table + 40 * Index;
      std::memcpy(&File[At], S.Name.data(), std::min<size_t>(S.Name.size(), 8));
      Put32(File, At + 8, Extent(S));
      Put32(File, At + 12, RvaOf(Index));
      uint32_t Raw = Align(static_cast<uint32_t>(S.Data.size()), FileAlignment);
      Put32(File, At + 16, Raw);
      Put32(File, At + 20, Raw != 0 ? static_cast<uint32_t>(File.size()) : 0);
      Put32(File, At + 36, S.Characteristics);
      size_t Start = File.size();
      File.resize(Start + Raw, 0);
      std::copy(S.Data.begin(), S.Data.end(), File.begin() + Start);
    }
    return File;
  }

  static uint32_t Align(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }
  static void Put16(std::vector<uint8_t> &F, size_t At, uint16_t V) { std::memcpy(&F[At], &V, 2); }
  static void Put32(std::vector<uint8_t> &F, size_t At, uint32_t V) { std::memcpy(&F[At], &V, 4); }
  static void Put64(std::vector<uint8_t> &F, size_t At, uint64_t V) { std::memcpy(&F[At], &V, 8); }

 private:
  // Room for 16 section headers, so that adding sections moves nothing.
  static uint32_t HeaderSize() { return 0x44 + 20 + 240 + 40 * 16; }
  static uint32_t Extent(const Section &S) {
    return S.VirtualSize != 0 ? S.VirtualSize : std::max<uint32_t>(static_cast<uint32_t>(S.Data.size()), 1);
  }
};

}  // namespace host::test
