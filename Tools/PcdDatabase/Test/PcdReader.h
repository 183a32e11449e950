// An independent reader of database parts for the tests: plain C++ over the
// bytes, sharing no code with the writer or the firmware's reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pcdreader {

using Bytes = std::vector<uint8_t>;

struct Part {
  Bytes Data;  // the image followed by its zero fill

  explicit Part(const Bytes &Image) : Data(Image) { Data.resize(Image.size() + U32(32), 0); }

  uint64_t Get(size_t At, size_t Width) const {
    if (At + Width > Data.size()) {
      throw std::out_of_range("read past the part at " + std::to_string(At));
    }
    uint64_t V = 0;
    for (size_t I = 0; I < Width; I++) {
      V |= uint64_t(Data[At + I]) << (8 * I);
    }
    return V;
  }
  uint32_t U32(size_t At) const { return static_cast<uint32_t>(Get(At, 4)); }
  uint16_t U16(size_t At) const { return static_cast<uint16_t>(Get(At, 2)); }

  uint16_t Count() const { return U16(64); }
  uint16_t ExCount() const { return U16(66); }
  uint32_t Entry(size_t Index) const { return U32(U32(36) + 4 * Index); }
  std::string Ascii(size_t PoolOffset) const {
    std::string S;
    for (size_t At = U32(48) + PoolOffset; Data.at(At) != 0; At++) {
      S.push_back(static_cast<char>(Data[At]));
    }
    return S;
  }
  // "Space.Name" of the token at Index, or "" without a name list.
  std::string Name(size_t Index) const {
    if (U32(60) == 0) {
      return "";
    }
    return Ascii(U32(U32(60) + 8 * Index)) + "." + Ascii(U32(U32(60) + 8 * Index + 4));
  }

  // The size-list index of the pointer token at Index.
  size_t SizePosition(size_t Index) const {
    size_t P = 0;
    for (size_t I = 0; I < Index; I++) {
      uint32_t E = Entry(I);
      if ((E >> 24 & 0xF) != 0) {
        continue;
      }
      bool Sku = E & 0x20000000, Vpd = E & 0x40000000;
      P += Sku && !Vpd ? 1 + Get(U32((E & 0x00EFFFFF) + 4), 8) : 2;
    }
    return P;
  }

  // The value bytes of the token at Index under SKU Sku: Size bytes, where
  // Size is the datum size or the pointer token's current size.
  Bytes Value(size_t Index, uint64_t Sku) const {
    uint32_t E = Entry(Index);
    size_t Datum = E >> 24 & 0xF;
    size_t Slot = E & 0x00EFFFFF;
    size_t Position = 0;
    size_t SkuPosition = 0;
    if (E & 0x20000000) {
      size_t List = U32(Slot + 4);
      uint64_t N = Get(List, 8);
      bool Found = false;
      for (size_t K = 0; K < N && !Found; K++) {
        if (Get(List + 8 + 8 * K, 8) == Sku) {
          Position = K, Found = true;
        }
      }
      for (size_t K = 0; K < N && !Found; K++) {
        if (Get(List + 8 + 8 * K, 8) == 0) {
          Position = K, Found = true;
        }
      }
      SkuPosition = Position;
      Slot = U32(Slot);
    }
    size_t Current = Datum, Maximum = Datum;
    if (Datum == 0) {
      size_t At = U32(52) + 2 * SizePosition(Index);
      Maximum = U16(At);
      Current = U16(At + 2 + 2 * ((E & 0x20000000) ? SkuPosition : 0));
    }
    size_t At;
    switch (E & 0xD0000000) {
      case 0x00000000:
        At = Slot + Position * Maximum;
        break;
      case 0x10000000:
        At = U32(48) + U32(Slot + 4 * Position);
        break;
      case 0x80000000:
        At = U32(Slot + 20 * Position + 4);
        break;
      case 0x90000000:
        At = U32(48) + U32(U32(Slot + 20 * Position + 4));
        break;
      default:
        throw std::runtime_error("no bytes of its own for this kind");
    }
    return Bytes(Data.begin() + static_cast<std::ptrdiff_t>(At),
                 Data.begin() + static_cast<std::ptrdiff_t>(At + Current));
  }
};

}  // namespace pcdreader
