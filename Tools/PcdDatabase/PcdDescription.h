// The readable description of the firmware's configuration values, from
// which PcdTool writes the two database parts (ZoltPkg/Configuration.pcd is
// the system's own). One statement a line; "#" begins a comment.
//
//   space NAME GUID        a token space; a token's name is SPACE.NAME
//   guid NAME GUID         a vendor GUID that hii statements may name
//   skus ID...             the SKU ids the database offers besides 0
//   names off              keep no token names in the parts
//   PART SPACE.NAME TYPE [OPTION...] = VALUE
//                          a token of the pei or dxe part, in token order
//                          within its part (the ex tokens of a part are
//                          numbered after its other tokens)
//     sku ID = VALUE       (on the lines that follow a token) its value for
//                          SKU ID; the token becomes SKU-enabled
//
// TYPE: BOOLEAN, UINT8, UINT16, UINT32, UINT64, or VOID* (a buffer or
// string). VALUE: a number (decimal or 0x hexadecimal), TRUE or FALSE, or
// for VOID* "ascii text", L"UCS-2 text" (each with its terminator) or
// {0x01, 0x02, ...} bytes.
// OPTIONS:
//   ex NUMBER              an ex token: NUMBER within its token space
//   max SIZE               a VOID* token's maximum size (default: the
//                          largest of its values)
//   inline                 a VOID* value kept in its slot, not in the
//                          string pool
//   hii VARIABLE VENDOR OFFSET [attributes N] [read-only]
//                          the value lives in the UEFI variable VARIABLE
//                          (vendor GUID or guid name) at byte OFFSET;
//                          VALUE is its default
//   vpd ADDRESS            the value lies at ADDRESS (vital product data)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pcdtool {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

struct GuidValue {
  uint8_t Bytes[16] = {};
  bool operator==(const GuidValue &) const = default;
  // 8-4-4-4-12 hexadecimal digits.
  static bool Parse(std::string_view Text, GuidValue &Out);
};

enum class Datum { Boolean, Uint8, Uint16, Uint32, Uint64, Pointer };

struct TokenDescription {
  bool Dxe = false;
  std::string Space, Name;
  Datum Type = Datum::Uint8;
  std::optional<uint32_t> ExNumber;
  std::optional<uint32_t> MaxSize;
  bool Inline = false;
  // Kept in a variable.
  bool Hii = false;
  std::u16string VariableName;
  GuidValue Vendor;
  uint16_t VariableOffset = 0;
  uint32_t Attributes = 0;
  bool ReadOnly = false;
  std::optional<uint32_t> VpdAddress;
  Bytes Value;  // the default value's bytes (numbers little-endian, their width)
  std::vector<std::pair<uint64_t, Bytes>> SkuValues;  // SKU id, value
  size_t Line = 0;

  size_t Size() const;  // 1, 2, 4, 8, or the pointer token's maximum
};

struct Description {
  std::map<std::string, GuidValue> Spaces;
  std::map<std::string, GuidValue> Vendors;
  std::vector<uint64_t> Skus{0};
  bool Names = true;
  std::vector<TokenDescription> Tokens;  // in file order
};

// Reads a description; throws Error "line N: ..." on a fault.
Description ParseDescription(std::string_view Text);

}  // namespace pcdtool
