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

namespace {

// The date of day Days after 1970-01-01 in the Gregorian calendar, counted
// in 400-year eras that begin on a 1 March.
void DateOfDay(int64_t Days, int64_t &Year, unsigned &Month, unsigned &Day) {
  Days += 719'468;  // days from 0000-03-01 to 1970-01-01
  const int64_t Era = (Days >= 0 ? Days : Days - 146'096) / 146'097;
  const auto DayOfEra = static_cast<unsigned>(Days - Era * 146'097);
  const unsigned YearOfEra = (DayOfEra - DayOfEra / 1'460 + DayOfEra / 36'524 - DayOfEra / 146'096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const unsigned MonthFromMarch = (5 * DayOfYear + 2) / 153;
  Day = DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1;
  Month = MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9;
  Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2 ? 1 : 0);
}

}  // namespace

EFI_TIME TimeOf(const timespec &Time) {
  EFI_TIME Result{};
  // Years 1970 to 9999 are worked out here: the C library's first gmtime_r
  // in a process reads the host's time-zone file, which a UTC time never
  // needs. Others, which no volume can hold, go to the C library.
  constexpr int64_t kYear10000 = 253'402'300'800;
  if (Time.tv_sec >= 0 && Time.tv_sec < kYear10000) {
    int64_t Year = 0;
    unsigned Month = 0, Day = 0;
    DateOfDay(Time.tv_sec / 86'400, Year, Month, Day);
    const auto Second = static_cast<unsigned>(Time.tv_sec % 86'400);
    Result.Year = static_cast<UINT16>(Year);
    Result.Month = static_cast<UINT8>(Month);
    Result.Day = static_cast<UINT8>(Day);
    Result.Hour = static_cast<UINT8>(Second / 3'600);
    Result.Minute = static_cast<UINT8>(Second / 60 % 60);
    Result.Second = static_cast<UINT8>(Second % 60);
  } else {
    std::tm Parts{};
    gmtime_r(&Time.tv_sec, &Parts);
    Result.Year = static_cast<UINT16>(Parts.tm_year + 1900);
    Result.Month = static_cast<UINT8>(Parts.tm_mon + 1);
    Result.Day = static_cast<UINT8>(Parts.tm_mday);
    Result.Hour = static_cast<UINT8>(Parts.tm_hour);
    Result.Minute = static_cast<UINT8>(Parts.tm_min);
    Result.Second = static_cast<UINT8>(Parts.tm_sec);
  }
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
