// The CRC-32 of table headers and store records (the reflected 0xEDB88320
// polynomial, initial and final value 0xFFFFFFFF), as boot services'
// CalculateCrc32 computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

namespace detail {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t Index = 0; Index < 256; Index++) {
    uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
    Table[Index] = Value;
  }
  return Table;
}
inline constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();
}  // namespace detail

// Continues a running CRC-32 over more bytes; start with Crc32(Bytes).
constexpr uint32_t Crc32Update(uint32_t Crc, std::span<const uint8_t> Bytes) {
  uint32_t Value = ~Crc;
  for (uint8_t Byte : Bytes) {
    Value = detail::kCrc32Table[(Value ^ Byte) & 0xFF] ^ (Value >> 8);
  }
  return ~Value;
}

// The CRC-32 of a block of bytes.
constexpr uint32_t Crc32(std::span<const uint8_t> Bytes) { return Crc32Update(0, Bytes); }

// The CRC-32 of Size bytes at Data.
inline uint32_t Crc32(const void *Data, std::size_t Size) {
  return Crc32({static_cast<const uint8_t *>(Data), Size});
}

}  // namespace host
