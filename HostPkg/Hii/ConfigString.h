// Reading and writing configuration strings: the routing header
// ("GUID=...&NAME=...&PATH=..."), the "&name=value" elements after it, and
// the hexadecimal numbers they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::hii {

struct ConfigHeader {
  size_t End = 0;                // just past the PATH value (at '&' or the end)
  std::vector<uint8_t> Guid;     // 16 bytes, in memory order
  std::u16string Name;           // the store name, decoded
  std::vector<uint8_t> Path;     // the device path bytes
};

// Reads the routing header that starts at S[Begin]; nothing when it is
// malformed (keywords out of order, odd or non-hexadecimal digits, a GUID
// not 16 bytes, a name not a whole number of characters).
std::optional<ConfigHeader> ParseConfigHeader(std::u16string_view S, size_t Begin);

// Where each routing header of a <Multi...> string begins: at 0 and at every
// "&GUID=". Empty when S does not begin with "GUID=".
std::vector<size_t> SectionStarts(std::u16string_view S);

// One "&Name=Value" (or "&Name") element starting at S[Begin] (at its '&').
struct ConfigElement {
  std::u16string_view Name;
  std::optional<std::u16string_view> Value;
  size_t End = 0;  // at the next '&' or the end
};
ConfigElement ReadElement(std::u16string_view S, size_t Begin);

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(char16_t C);

// A hexadecimal number of 1 to 16 digits; nothing for anything else.
std::optional<uint64_t> ParseHex(std::u16string_view Digits);

// Lower-case hexadecimal of Value with at least MinDigits digits.
std::u16string Hex(uint64_t Value, int MinDigits);

// The bytes of a hexadecimal string in order (two digits a byte); nothing
// for an odd count or a non-hexadecimal digit.
std::optional<std::vector<uint8_t>> HexBytes(std::u16string_view Digits);

}  // namespace host::hii
