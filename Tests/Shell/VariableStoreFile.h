// hostvm's variable store file, read and written by the tests on their own
// (not through the host platform's code), so that a scenario can seed a
// store and check what the Shell left in it byte for byte.
//
//   header  "HOSTVARS" | version u32 = 1 | header size u32 = 32 |
//           12 zero bytes | CRC-32 of the 28 bytes before it
//   record  "VREC" | kind u32 (1 value, 2 deletion, 3 value with time
//           stamp) | attributes u32 | name bytes u32 | data bytes u32 |
//           vendor GUID (16 bytes) | [time stamp, 16 bytes, kind 3 only] |
//           name (UCS-2, no terminator) | data | CRC-32 of the record so far
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace scenario {

using Bytes = std::vector<uint8_t>;

// The global-variable GUID 8BE4DF61-93CA-11D2-AA0D-00E098032B8C as stored.
inline const Bytes kGlobalVariableGuid = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                          0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};

// The CRC-32 of zlib and of the UEFI boot services (reflected, 0xEDB88320).
inline uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}
inline uint32_t Crc32(const Bytes &Data) { return Crc32(Data.data(), Data.size()); }

inline void PutU16(Bytes &Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}
inline void PutU32(Bytes &Out, uint32_t Value) {
  PutU16(Out, static_cast<uint16_t>(Value));
  PutU16(Out, static_cast<uint16_t>(Value >> 16));
}
inline uint32_t GetU32(const uint8_t *At) {
  return uint32_t(At[0]) | uint32_t(At[1]) << 8 | uint32_t(At[2]) << 16 | uint32_t(At[3]) << 24;
}

// UCS-2 bytes of Text, with a NUL when Terminator.
inline Bytes Ucs2(const std::u16string &Text, bool Terminator = true) {
  Bytes Out;
  for (char16_t Char : Text) {
    PutU16(Out, Char);
  }
  if (Terminator) {
    PutU16(Out, 0);
  }
  return Out;
}

struct StoreVariable {
  uint32_t Attributes = 0;
  Bytes Data;
};

// The live global variables by name.
using GlobalVariables = std::map<std::u16string, StoreVariable>;

// Reads a store file (the live variables of Vendor); false when it is not
// one or a record is damaged.
inline bool ReadStore(const std::filesystem::path &Path, GlobalVariables &Out, const Bytes &Vendor = kGlobalVariableGuid) {
  std::ifstream In(Path, std::ios::binary);
  const Bytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (File.size() < 32 || std::string(File.begin(), File.begin() + 8) != "HOSTVARS" ||
      Crc32(File.data(), 28) != GetU32(File.data() + 28)) {
    return false;
  }
  Out.clear();
  size_t Offset = 32;
  while (Offset < File.size()) {
    if (File.size() - Offset < 40) {
      return false;
    }
    const uint8_t *At = File.data() + Offset;
    const uint32_t Kind = GetU32(At + 4);
    // A value with a time stamp (kind 3) has it between the GUID and the name.
    const size_t Stamp = Kind == 3 ? 16 : 0;
    const uint32_t NameBytes = GetU32(At + 12);
    const uint32_t DataBytes = GetU32(At + 16);
    const size_t Size = 40 + Stamp + size_t(NameBytes) + DataBytes;
    if (GetU32(At) != 0x43455256u || File.size() - Offset < Size || Crc32(At, Size - 4) != GetU32(At + Size - 4)) {
      return false;
    }
    const uint8_t *NameAt = At + 36 + Stamp;
    std::u16string Name;
    for (uint32_t Index = 0; Index + 1 < NameBytes; Index += 2) {
      Name.push_back(static_cast<char16_t>(NameAt[Index] | NameAt[Index + 1] << 8));
    }
    if (Bytes(At + 20, At + 36) == Vendor) {
      if (Kind == 2) {
        Out.erase(Name);
      } else {
        Out[Name] = {GetU32(At + 8), Bytes(NameAt + NameBytes, NameAt + NameBytes + DataBytes)};
      }
    }
    Offset += Size;
  }
  return true;
}

// The variables of one vendor GUID (its 16 bytes as stored).
struct VendorVariables {
  Bytes Vendor;
  GlobalVariables Variables;
};

// Writes a store file that holds the variables of each vendor.
inline void WriteStoreOf(const std::filesystem::path &Path, const std::vector<VendorVariables> &Vendors) {
  Bytes File = {'H', 'O', 'S', 'T', 'V', 'A', 'R', 'S'};
  PutU32(File, 1);
  PutU32(File, 32);
  File.resize(28, 0);
  PutU32(File, Crc32(File));
  for (const VendorVariables &Of : Vendors) {
    for (const auto &[Name, Variable] : Of.Variables) {
      // A variable of time-based authenticated writes carries its time
      // stamp (here all zeros, older than any write).
      const bool Stamped = (Variable.Attributes & 0x20) != 0;
      Bytes Record;
      PutU32(Record, 0x43455256u);
      PutU32(Record, Stamped ? 3 : 1);
      PutU32(Record, Variable.Attributes);
      PutU32(Record, static_cast<uint32_t>(Name.size() * 2));
      PutU32(Record, static_cast<uint32_t>(Variable.Data.size()));
      Record.insert(Record.end(), Of.Vendor.begin(), Of.Vendor.end());
      Record.insert(Record.end(), Stamped ? 16 : 0, 0);
      const Bytes NameBytes = Ucs2(Name, false);
      Record.insert(Record.end(), NameBytes.begin(), NameBytes.end());
      Record.insert(Record.end(), Variable.Data.begin(), Variable.Data.end());
      PutU32(Record, Crc32(Record));
      File.insert(File.end(), Record.begin(), Record.end());
    }
  }
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(File.data()),
                                              static_cast<std::streamsize>(File.size()));
}

// Writes a store file that holds Variables as global variables.
inline void WriteStore(const std::filesystem::path &Path, const GlobalVariables &Variables) {
  WriteStoreOf(Path, {{kGlobalVariableGuid, Variables}});
}

}  // namespace scenario
