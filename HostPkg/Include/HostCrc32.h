// The CRC-32 of table headers and store records (the reflected 0xEDB88320
// polynomial, initial and final value 0xFFFFFFFF), as boot services'
// CalculateCrc32 computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace host {

namespace detail {
// Slice 0 is the classic byte table; slice N advances a byte's remainder by
// N further zero bytes, so that eight bytes are folded with eight look-ups.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices() {
  std::array<std::array<uint32_t, 256>, 8> Slices{};
  for (uint32_t Index = 0; Index < 256; Index++) {
    uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
    Slices[0][Index] = Value;
  }
  for (size_t Slice = 1; Slice < 8; Slice++) {
    for (uint32_t Index = 0; Index < 256; Index++) {
      const uint32_t Previous = Slices[Slice - 1][Index];
      Slices[Slice][Index] = Slices[0][Previous & 0xFF] ^ (Previous >> 8);
    }
  }
  return Slices;
}
inline constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = MakeCrc32Slices();

// One byte at a time: the reference, and what a constant expression uses.
constexpr uint32_t Crc32Bytewise(uint32_t Value, const uint8_t *Bytes, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Value = kCrc32Slices[0][(Value ^ Bytes[Index]) & 0xFF] ^ (Value >> 8);
  }
  return Value;
}
}  // namespace detail

// Continues a running CRC-32 over more bytes; start with Crc32(Bytes).
constexpr uint32_t Crc32Update(uint32_t Crc, std::span<const uint8_t> Bytes) {
  uint32_t Value = ~Crc;
  const uint8_t *At = Bytes.data();
  size_t Left = Bytes.size();
  if (!std::is_constant_evaluated()) {
    const auto &T = detail::kCrc32Slices;
    for (; Left >= 8; At += 8, Left -= 8) {
      uint64_t Word;
      std::memcpy(&Word, At, sizeof Word);  // little-endian: At[0] is the low byte
      const uint32_t Low = static_cast<uint32_t>(Word) ^ Value;
      const uint32_t High = static_cast<uint32_t>(Word >> 32);
      Value = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
              T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
    }
  }
  return ~detail::Crc32Bytewise(Value, At, Left);
}

// The CRC-32 of a block of bytes.
constexpr uint32_t Crc32(std::span<const uint8_t> Bytes) { return Crc32Update(0, Bytes); }

// The CRC-32 of Size bytes at Data.
inline uint32_t Crc32(const void *Data, std::size_t Size) {
  return Crc32({static_cast<const uint8_t *>(Data), Size});
}

}  // namespace host
