// Small firmware volumes built by the tests: sections, FFS files with their
// checksums, and a volume header, with every field a test may want to spoil
// within reach.
#pragma once

#include <PiPei.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kindra_test {

using Bytes = std::vector<uint8_t>;

// To and From must be different vectors, since a vector cannot insert a range of its own elements.
inline void Append(Bytes &To, const Bytes &From) { To.insert(To.end(), From.begin(), From.end()); }
inline void PadTo(Bytes &B, size_t Alignment, uint8_t Fill = 0) {
  while (B.size() % Alignment != 0) B.push_back(Fill);
}

// A section with a 4-byte header (or the 8-byte one when Extended).
inline Bytes Section(uint8_t Type, const Bytes &Data, bool Extended = false) {
  Bytes S;
  // The size counts the header as well as the data.
  uint32_t Size = static_cast<uint32_t>(Data.size() + (Extended ? 8 : 4));
  // All ones in the 24-bit size field mean that the real size is in the 32 bits behind the short
  // header.
  uint32_t Field = Extended ? 0xFFFFFF : Size;
  S = {static_cast<uint8_t>(Field), static_cast<uint8_t>(Field >> 8), static_cast<uint8_t>(Field >> 16), Type};
  if (Extended) {
    S.resize(8);
    std::memcpy(&S[4], &Size, 4);
  }
  Append(S, Data);
  return S;
}

// Sections one after another, each starting 4-byte aligned.
inline Bytes Sections(std::initializer_list<Bytes> List) {
  Bytes All;
  for (const Bytes &S : List) {
    // Padding goes in front of a section and never behind the last, so a 5-byte section is
    // followed by 3 zero bytes only if another comes after it.
    PadTo(All, 4);
    Append(All, S);
  }
  return All;
}

inline Bytes GuidBytes(const EFI_GUID &Guid) {
  Bytes B(16);
  std::memcpy(B.data(), &Guid, 16);
  return B;
}

struct TestFile {
  EFI_GUID Name;
  uint8_t Type = EFI_FV_FILETYPE_PEIM;
  Bytes Data;
  // These bits are written for erase polarity 0; FileBytes inverts the whole byte for a volume of
  // polarity 1.
  uint8_t State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  uint8_t Attributes = 0;
  bool Large = false;  // a 32-byte header with ExtendedSize
};

// The file's bytes: header (checksums right for erase polarity 0) and data.
inline Bytes FileBytes(const TestFile &F, bool Invert = false) {
  size_t HeaderSize = F.Large ? 32 : 24;
  Bytes B(HeaderSize);
  std::memcpy(&B[0], &F.Name, 16);
  B[18] = F.Type;
  B[19] = static_cast<uint8_t>(F.Attributes | (F.Large ? FFS_ATTRIB_LARGE_FILE : 0));
  uint64_t Size = HeaderSize + F.Data.size();
  // A large file leaves the 24-bit size at 0 and has its 64-bit size at offset 24.
  if (F.Large) {
    std::memcpy(&B[24], &Size, 8);
  } else {
    B[20] = static_cast<uint8_t>(Size);
    B[21] = static_cast<uint8_t>(Size >> 8);
    B[22] = static_cast<uint8_t>(Size >> 16);
  }
  uint8_t Sum = 0;
  // The sum is taken while bytes 16, 17 and 23 are still 0, because the header checksum leaves out
  // the file checksum and the state. If the bytes add up to 0x34, the checksum is 0xCC.
  for (uint8_t Byte : B) Sum = static_cast<uint8_t>(Sum + Byte);
  B[16] = static_cast<uint8_t>(-Sum);
  if ((F.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // The file checksum covers the data alone; without the attribute a fixed value takes its
    // place.
    uint8_t DataSum = 0;
    for (uint8_t Byte : F.Data) DataSum = static_cast<uint8_t>(DataSum + Byte);
    B[17] = static_cast<uint8_t>(-DataSum);
  } else {
    B[17] = FFS_FIXED_CHECKSUM;
  }
  B[23] = Invert ? static_cast<uint8_t>(~F.State) : F.State;
  Append(B, F.Data);
  return B;
}

struct TestVolume {
  std::vector<TestFile> Files;
  bool Ffs3 = false;
  uint32_t Attributes = EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ALIGNMENT_8;
  // The block map counts 4 KiB blocks, so Length should be a multiple of 0x1000 to agree with it.
  uint64_t Length = 0x4000;
  // The pointer is only borrowed, so the GUID must still exist when Build runs.
  const EFI_GUID *Name = nullptr;  // an extended header with this name

  Bytes Build() const {
    bool Invert = (Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
    // 56 bytes of fixed header, one 8-byte block map entry and the 8 zero bytes that end the map
    // make 72.
    Bytes V(72, 0);
    std::memcpy(&V[16], Ffs3 ? &gEfiFirmwareFileSystem3Guid : &gEfiFirmwareFileSystem2Guid, 16);
    std::memcpy(&V[32], &Length, 8);
    std::memcpy(&V[40], "_FVH", 4);
    std::memcpy(&V[44], &Attributes, 4);
    uint16_t HeaderLength = 72;
    std::memcpy(&V[48], &HeaderLength, 2);
    V[55] = 2;
    uint32_t Blocks = static_cast<uint32_t>(Length / 0x1000), BlockSize = 0x1000;
    std::memcpy(&V[56], &Blocks, 4);
    std::memcpy(&V[60], &BlockSize, 4);
    if (Name != nullptr) {
      // The extended header, a GUID and a 32-bit size, takes 20 bytes from offset 72 on, so the
      // first file then starts at 96 instead of 72.
      uint16_t ExtOffset = 72;
      std::memcpy(&V[52], &ExtOffset, 2);
      Append(V, GuidBytes(*Name));
      uint32_t ExtSize = 20;
      V.resize(V.size() + 4);
      std::memcpy(&V[V.size() - 4], &ExtSize, 4);
    }
    // This comes after the other header fields are set and while the checksum field is still 0, so
    // that the 36 words of the finished header add up to 0.
    uint16_t Sum = 0;
    for (size_t I = 0; I < 72; I += 2) Sum = static_cast<uint16_t>(Sum + (V[I] | V[I + 1] << 8));
    uint16_t Checksum = static_cast<uint16_t>(-Sum);
    std::memcpy(&V[50], &Checksum, 2);
    // Free space reads as the erased state, which padding between files and the rest of the volume
    // must match.
    uint8_t Free = Invert ? 0xFF : 0x00;
    for (const TestFile &F : Files) {
      PadTo(V, 8, Free);
      Append(V, FileBytes(F, Invert));
    }
    // Files that need more than Length are not cut off; the image then grows beyond the length its
    // header states.
    if (V.size() < Length) V.resize(Length, Free);
    return V;
  }
};

}  // namespace kindra_test
