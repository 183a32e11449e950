// Checking a package list's packages before the database keeps them: every
// walk is bounded by the lengths it has checked, and a zero-length package
// or opcode is an error rather than a walk that never ends.
#include "HiiInternal.h"

#include <cstring>

#include <Uefi/UefiInternalFormRepresentation.h>

namespace host::hii {

namespace {

// Turns the raw bytes of a package list into checked entries. ParsePackages cuts out one package
// at a time by its 24-bit length, hands it to the check for its type and goes on until the end
// package. String packages are kept parsed, the others as a copy of their bytes. Lengths and
// counts are put together byte by byte, low byte first, so the input needs no alignment; the reads
// check no bounds themselves, so sizes must be compared first.
uint32_t Read16(std::span<const uint8_t> P, size_t Offset) { return P[Offset] | (P[Offset + 1] << 8); }

bool CheckSimpleFontPackage(std::span<const uint8_t> P) {
  if (P.size() < sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR)) {
    return false;
  }
  size_t Narrow = Read16(P, 4);
  size_t Wide = Read16(P, 6);
  // Two narrow glyphs and one wide glyph need 8 + 2 * 22 + 44 = 96 bytes. Bytes after the glyphs
  // are accepted.
  return sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Narrow * sizeof(EFI_NARROW_GLYPH) +
             Wide * sizeof(EFI_WIDE_GLYPH) <=
         P.size();
}

bool CheckKeyboardPackage(std::span<const uint8_t> P) {
  if (P.size() < sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR)) {
    return false;
  }
  size_t Count = Read16(P, 4);
  size_t Offset = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
  for (size_t I = 0; I < Count; ++I) {
    if (Offset + sizeof(EFI_HII_KEYBOARD_LAYOUT) > P.size()) {
      return false;
    }
    size_t Length = Read16(P, Offset);
    // Byte 22 is the layout's descriptor count; the check above has made sure that it lies inside
    // the package.
    size_t Descriptors = P[Offset + 22];
    if (Length < sizeof(EFI_HII_KEYBOARD_LAYOUT) + Descriptors * sizeof(EFI_KEY_DESCRIPTOR) ||
        Offset + Length > P.size()) {
      return false;
    }
    Offset += Length;
  }
  return true;
}

}  // namespace

const EFI_GUID *Package::Guid() const {
  return Type == EFI_HII_PACKAGE_TYPE_GUID ? reinterpret_cast<const EFI_GUID *>(View().data() + 4) : nullptr;
}

size_t DevicePathSize(const void *Path, size_t Max) {
  const uint8_t *P = static_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Offset + 4 <= Max) {
    size_t Length = P[Offset + 2] | (P[Offset + 3] << 8);
    if (Length < 4 || Offset + Length > Max) {
      return 0;
    }
    // Only the end of the entire path stops the walk; an end node of another subtype is stepped
    // over. A 12-byte node followed by a 4-byte end node gives 16.
    if (P[Offset] == END_DEVICE_PATH_TYPE && P[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + Length;
    }
    Offset += Length;
  }
  return 0;
}

bool CheckFormsPackage(std::span<const uint8_t> P) {
  size_t Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Offset < P.size()) {
    if (Offset + sizeof(EFI_IFR_OP_HEADER) > P.size()) {
      return false;
    }
    // The top bit of this byte is not part of the length: 0x8E means 14 bytes.
    size_t Length = P[Offset + 1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Offset + Length > P.size()) {
      return false;
    }
    Offset += Length;
  }
  return true;
}

bool ParsePackages(std::span<const uint8_t> Bytes, std::vector<Package> *Out, std::string *Error) {
  auto Fail = [&](std::string Why) {
    if (Error != nullptr) {
      *Error = std::move(Why);
    }
    // A failure drops the packages parsed so far, so the caller never sees part of a list.
    Out->clear();
    return false;
  };
  Out->clear();
  size_t Offset = 0;
  for (;;) {
    if (Offset + sizeof(EFI_HII_PACKAGE_HEADER) > Bytes.size()) {
      return Fail("package list without an end package");
    }
    size_t Length = Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16);
    uint8_t Type = Bytes[Offset + 3];
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + Length > Bytes.size()) {
      return Fail("package length out of bounds");
    }
    std::span<const uint8_t> P = Bytes.subspan(Offset, Length);
    if (Type == EFI_HII_PACKAGE_END) {
      // Bytes after the end package are not looked at.
      return Length == sizeof(EFI_HII_PACKAGE_HEADER) ? true : Fail("end package with data");
    }
    Package Entry;
    Entry.Type = Type;
    bool Ok = true;
    switch (Type) {
      case EFI_HII_PACKAGE_STRINGS: {
        std::string Why;
        Entry.Strings = StringPackage::Parse(P, &Why);
        if (!Entry.Strings) {
          return Fail("string package: " + Why);
        }
        break;
      }
      case EFI_HII_PACKAGE_TYPE_GUID:
        // This length is what lets Package::Guid read the 16 bytes after the header.
        Ok = Length >= sizeof(EFI_HII_GUID_PACKAGE_HDR);
        break;
      case EFI_HII_PACKAGE_FORMS:
        Ok = CheckFormsPackage(P);
        break;
      case EFI_HII_PACKAGE_SIMPLE_FONTS:
        Ok = CheckSimpleFontPackage(P);
        break;
      case EFI_HII_PACKAGE_DEVICE_PATH:
        // The path must fill the package exactly, with nothing after its end node.
        Ok = Length > 4 && DevicePathSize(P.data() + 4, Length - 4) == Length - 4;
        break;
      case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
        Ok = CheckKeyboardPackage(P);
        break;
      case EFI_HII_PACKAGE_TYPE_ALL:
        Ok = false;
        break;
      default:
        break;
    }
    if (!Ok) {
      return Fail("malformed package of type " + std::to_string(Type));
    }
    // A string package supplies its bytes through View, so no second copy is kept.
    if (!Entry.Strings) {
      Entry.Bytes.assign(P.begin(), P.end());
    }
    Out->push_back(std::move(Entry));
    Offset += Length;
  }
}

// Only A to Z are folded and whole codes are compared: "en-US" equals "EN-us", but "en" does not
// match either.
bool SameLanguage(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') {
      X = static_cast<char>(X - 'A' + 'a');
    }
    if (Y >= 'A' && Y <= 'Z') {
      Y = static_cast<char>(Y - 'A' + 'a');
    }
    if (X != Y) {
      return false;
    }
  }
  return true;
}

}  // namespace host::hii
