// Names and times of a folder volume: the rules a FAT name follows, and the
// conversions between host names and volume names, host times and EFI_TIME.
#include "FileSystemInternal.h"

#include <HostUtf8.h>

#include <ctime>

namespace host {
namespace {

// Characters no volume name holds.
bool Forbidden(char16_t Char) {
  return Char < 0x20 || Char == 0x7F || std::u16string_view(u"\"*/:<>?\\|").find(Char) != std::u16string_view::npos ||
         (Char >= 0xD800 && Char <= 0xDFFF) || Char == 0xFFFE || Char == 0xFFFF;
}

}  // namespace

std::optional<std::u16string> CanonicalName(std::u16string_view Name) {
  while (!Name.empty() && (Name.back() == u' ' || Name.back() == u'.')) {
    Name.remove_suffix(1);
  }
  if (Name.empty() || Name.size() > kMaxNameLength) {
    return std::nullopt;
  }
  for (char16_t Char : Name) {
    if (Forbidden(Char)) {
      return std::nullopt;
    }
  }
  return std::u16string(Name);
}

std::string HostNameOf(std::u16string_view Name) { return Utf8Of(Name); }

std::optional<std::u16string> DecodeUtf8(std::string_view HostName) {
  std::u16string Name;
  for (size_t Index = 0; Index < HostName.size();) {
    const auto Lead = static_cast<unsigned char>(HostName[Index]);
    const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Length == 0 || Index + Length > HostName.size()) {
      return std::nullopt;
    }
    uint32_t Value = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (size_t Step = 1; Step < Length; Step++) {
      const auto Next = static_cast<unsigned char>(HostName[Index + Step]);
      if ((Next >> 6) != 0x2) {
        return std::nullopt;
      }
      Value = Value << 6 | (Next & 0x3F);
    }
    if ((Length == 2 && Value < 0x80) || (Length == 3 && Value < 0x800)) {
      return std::nullopt;
    }
    Name += static_cast<char16_t>(Value);
    Index += Length;
  }
  return Name;
}

std::optional<std::u16string> VolumeNameOf(std::string_view HostName) {
  const auto Decoded = DecodeUtf8(HostName);
  if (!Decoded) {
    return std::nullopt;
  }
  const std::u16string &Name = *Decoded;
  // A host name the volume could not have made is not an entry.
  const auto Canonical = CanonicalName(Name);
  if (!Canonical || *Canonical != Name) {
    return std::nullopt;
  }
  return Name;
}

bool IsVolumeName(std::string_view HostName) {
  for (const char Char : HostName) {
    if (static_cast<unsigned char>(Char) >= 0x80) {
      return VolumeNameOf(HostName).has_value();
    }
  }
  // Plain ASCII, one character a byte: canonical when nothing is trimmed.
  if (HostName.empty() || HostName.size() > kMaxNameLength || HostName.back() == ' ' || HostName.back() == '.') {
    return false;
  }
  for (const char Char : HostName) {
    if (Forbidden(static_cast<char16_t>(Char))) {
      return false;
    }
  }
  return true;
}

std::string JoinPath(const FolderVolume::HostPath &Path) {
  std::string Joined;
  for (const auto &Name : Path) {
    if (!Joined.empty()) {
      Joined += '/';
    }
    Joined += Name;
  }
  return Joined;
}

EFI_TIME TimeOf(const timespec &Time) {
  std::tm Parts{};
  gmtime_r(&Time.tv_sec, &Parts);
  EFI_TIME Result{};
  Result.Year = static_cast<UINT16>(Parts.tm_year + 1900);
  Result.Month = static_cast<UINT8>(Parts.tm_mon + 1);
  Result.Day = static_cast<UINT8>(Parts.tm_mday);
  Result.Hour = static_cast<UINT8>(Parts.tm_hour);
  Result.Minute = static_cast<UINT8>(Parts.tm_min);
  Result.Second = static_cast<UINT8>(Parts.tm_sec);
  Result.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Result;
}

timespec HostTimeOf(const EFI_TIME &Time) {
  std::tm Parts{};
  Parts.tm_year = Time.Year - 1900;
  Parts.tm_mon = Time.Month - 1;
  Parts.tm_mday = Time.Day;
  Parts.tm_hour = Time.Hour;
  Parts.tm_min = Time.Minute;
  Parts.tm_sec = Time.Second;
  return {timegm(&Parts), 0};
}

bool ValidVolumeTime(const EFI_TIME &Time) {
  static const uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Time.Year < 1980 || Time.Year > 2107 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
      Time.Day > kDays[Time.Month - 1] || Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 ||
      Time.Nanosecond > 999'999'999) {
    return false;
  }
  const bool Leap = (Time.Year % 4 == 0 && Time.Year % 100 != 0) || Time.Year % 400 == 0;
  return !(Time.Month == 2 && Time.Day == 29 && !Leap);
}

}  // namespace host
