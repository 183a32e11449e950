// Byte builders for HII tests: packages and package lists written
// independently of the services and libraries that read them.
#pragma once

#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace host::hii::bytes {

using ByteVector = std::vector<uint8_t>;

// Little-endian byte building.
struct Bytes {
  ByteVector Out;
  Bytes &U8(unsigned V) {
    Out.push_back(static_cast<uint8_t>(V));
    return *this;
  }
  Bytes &U16(unsigned V) { return U8(V & 0xFF).U8(V >> 8); }
  Bytes &U32(uint32_t V) { return U16(V & 0xFFFF).U16(V >> 16); }
  Bytes &Raw(const ByteVector &V) {
    Out.insert(Out.end(), V.begin(), V.end());
    return *this;
  }
  Bytes &Guid(const EFI_GUID &G) {
    const uint8_t *P = reinterpret_cast<const uint8_t *>(&G);
    Out.insert(Out.end(), P, P + sizeof(G));
    return *this;
  }
  // UCS-2 text with its terminator.
  Bytes &Ucs2(std::u16string_view Text) {
    for (char16_t C : Text) {
      U16(C);
    }
    return U16(0);
  }
  // Bytes with a terminating zero.
  Bytes &Ascii(std::string_view Text) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    return U8(0);
  }
  operator ByteVector() const { return Out; }
};

// A package: the 24-bit length and type, then Body.
inline ByteVector PackageBytes(uint8_t Type, const ByteVector &Body) {
  size_t Length = Body.size() + 4;
  return Bytes().U8(Length & 0xFF).U8((Length >> 8) & 0xFF).U8(Length >> 16).U8(Type).Raw(Body);
}

// A package list: header, the packages in order, the end package.
inline ByteVector ListBytes(const EFI_GUID &Guid, std::initializer_list<ByteVector> Packages) {
  Bytes Body;
  for (const ByteVector &P : Packages) {
    Body.Raw(P);
  }
  Body.Raw({4, 0, 0, EFI_HII_PACKAGE_END});
  return Bytes().Guid(Guid).U32(static_cast<uint32_t>(20 + Body.Out.size())).Raw(Body);
}

}  // namespace host::hii::bytes
