// Short names, long-name checksums and FAT times.
#include "FatInternal.h"

#include <HostUnicodeCollation.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace host {
namespace {

// The case bits of a short entry: base and extension in lower case.
constexpr uint8_t kLowerBase = 0x08, kLowerExtension = 0x10;

// Whether a character may stand in a short name as it is (upper case).
bool ShortChar(char16_t Char) {
  if ((Char >= u'A' && Char <= u'Z') || (Char >= u'0' && Char <= u'9')) {
    return true;
  }
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(Char) != std::u16string_view::npos;
}

bool Lower(char16_t Char) { return Char >= u'a' && Char <= u'z'; }
bool Upper(char16_t Char) { return Char >= u'A' && Char <= u'Z'; }

// Whether a part of a name fits a short name as it stands: at most Room
// characters, each allowed, its letters all of one case (Lowered tells
// which).
bool PartFits(std::u16string_view Part, size_t Room, bool &Lowered) {
  if (Part.size() > Room) {
    return false;
  }
  bool AnyLower = false, AnyUpper = false;
  for (char16_t Char : Part) {
    AnyLower |= Lower(Char);
    AnyUpper |= Upper(Char);
    if (!ShortChar(Lower(Char) ? char16_t(Char - 0x20) : Char)) {
      return false;
    }
  }
  Lowered = AnyLower;
  return !(AnyLower && AnyUpper);
}

// A character of a name as it goes into a generated short name.
uint8_t Basis(char16_t Char) {
  const char16_t Up = CollationUpper(Char);
  return Up < 0x80 && ShortChar(Up) ? uint8_t(Up) : uint8_t('_');
}

}  // namespace

uint8_t ShortNameChecksum(const uint8_t *ShortName) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < 11; Index++) {
    Sum = uint8_t(((Sum & 1) ? 0x80 : 0) + (Sum >> 1) + ShortName[Index]);
  }
  return Sum;
}

size_t ShortNameChars(const uint8_t *Raw, char16_t (&Text)[12]) {
  size_t Length = 0;
  const auto Part = [&](size_t From, size_t Count, bool Lowered) {
    const size_t Start = Length;
    for (size_t Index = From; Index < From + Count; Index++) {
      // 0x05 stands for a first byte of 0xE5, which marks a free slot.
      const char16_t Char = Index == 0 && Raw[0] == 0x05 ? char16_t(0xE5) : char16_t(Raw[Index]);
      Text[Length++] = Lowered ? CollationLower(Char) : Char;
    }
    while (Length > Start && Text[Length - 1] == u' ') {
      Length--;
    }
    return Length > Start;
  };
  Part(0, 8, (Raw[12] & kLowerBase) != 0);
  const size_t Dot = Length;
  Length++;
  if (!Part(8, 3, (Raw[12] & kLowerExtension) != 0)) {
    return Dot;
  }
  Text[Dot] = u'.';
  return Length;
}

std::u16string ShortNameText(const uint8_t *Raw) {
  char16_t Text[12];
  return std::u16string(Text, ShortNameChars(Raw, Text));
}

std::optional<ShortName> MakeShortName(std::u16string_view Name, const std::vector<std::array<uint8_t, 11>> &Taken) {
  ShortName Made;
  Made.Bytes.fill(' ');
  const size_t Dot = Name.rfind(u'.');
  const std::u16string_view Base = Dot == std::u16string_view::npos ? Name : Name.substr(0, Dot);
  const std::u16string_view Extension = Dot == std::u16string_view::npos ? u"" : Name.substr(Dot + 1);
  bool BaseLower = false, ExtensionLower = false;
  if (Name != u"." && Name != u".." && !Base.empty() && PartFits(Base, 8, BaseLower) &&
      PartFits(Extension, 3, ExtensionLower)) {
    for (size_t Index = 0; Index < Base.size(); Index++) {
      Made.Bytes[Index] = uint8_t(CollationUpper(Base[Index]));
    }
    for (size_t Index = 0; Index < Extension.size(); Index++) {
      Made.Bytes[8 + Index] = uint8_t(CollationUpper(Extension[Index]));
    }
    Made.CaseBits = uint8_t((BaseLower ? kLowerBase : 0) | (ExtensionLower ? kLowerExtension : 0));
    Made.Fits = std::find(Taken.begin(), Taken.end(), Made.Bytes) == Taken.end();
    if (Made.Fits) {
      return Made;
    }
    Made.Bytes.fill(' ');
    Made.CaseBits = 0;
  }
  // A basis: blanks and leading dots dropped, the part before the last dot
  // as the base, the one after it as the extension.
  std::string BaseBytes, ExtensionBytes;
  size_t Start = 0;
  while (Start < Name.size() && Name[Start] == u'.') {
    Start++;
  }
  const size_t Last = Name.rfind(u'.');
  const size_t BaseEnd = Last == std::u16string_view::npos || Last < Start ? Name.size() : Last;
  for (size_t Index = Start; Index < BaseEnd && BaseBytes.size() < 8; Index++) {
    if (Name[Index] != u' ' && Name[Index] != u'.') {
      BaseBytes += char(Basis(Name[Index]));
    }
  }
  for (size_t Index = BaseEnd + 1; Index < Name.size() && ExtensionBytes.size() < 3; Index++) {
    if (Name[Index] != u' ') {
      ExtensionBytes += char(Basis(Name[Index]));
    }
  }
  if (BaseBytes.empty()) {
    BaseBytes = "_";
  }
  for (size_t Index = 0; Index < ExtensionBytes.size(); Index++) {
    Made.Bytes[8 + Index] = uint8_t(ExtensionBytes[Index]);
  }
  for (uint32_t Number = 1; Number < 1000000; Number++) {
    const std::string Tail = "~" + std::to_string(Number);
    const std::string Stem = BaseBytes.substr(0, 8 - Tail.size()) + Tail;
    std::fill(Made.Bytes.begin(), Made.Bytes.begin() + 8, uint8_t(' '));
    std::memcpy(Made.Bytes.data(), Stem.data(), Stem.size());
    if (std::find(Taken.begin(), Taken.end(), Made.Bytes) == Taken.end()) {
      return Made;
    }
  }
  return std::nullopt;
}

EFI_TIME TimeOfFat(uint16_t Date, uint16_t Time, uint8_t Hundredths) {
  EFI_TIME Result{};
  Result.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  if (Date == 0) {
    return Result;
  }
  Result.Year = uint16_t(1980 + (Date >> 9));
  Result.Month = uint8_t((Date >> 5) & 0x0F);
  Result.Day = uint8_t(Date & 0x1F);
  Result.Hour = uint8_t(Time >> 11);
  Result.Minute = uint8_t((Time >> 5) & 0x3F);
  Result.Second = uint8_t((Time & 0x1F) * 2 + (Hundredths >= 100 ? 1 : 0));
  Result.Nanosecond = uint32_t(Hundredths % 100) * 10000000;
  return Result;
}

void FatOfTime(const EFI_TIME &Time, uint16_t &Date, uint16_t &Clock, uint8_t &Hundredths) {
  if (Time.Year < 1980 || Time.Year > 2107 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 || Time.Day > 31) {
    Date = Clock = 0;
    Hundredths = 0;
    return;
  }
  Date = uint16_t((Time.Year - 1980) << 9 | Time.Month << 5 | Time.Day);
  Clock = uint16_t(Time.Hour << 11 | Time.Minute << 5 | Time.Second / 2);
  Hundredths = uint8_t((Time.Second % 2) * 100 + Time.Nanosecond / 10000000);
}

}  // namespace host
