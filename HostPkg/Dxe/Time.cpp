// The time services over the real-time clock: range checks, the host's local
// time or a fixed time, and no wakeup alarm.
#include <HostTime.h>

#include <ctime>

namespace host {
namespace {

bool LeapYear(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

unsigned DaysInMonth(int64_t Year, unsigned Month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && LeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  Year -= Month <= 2;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t YearOfEra = Year - Era * 400;
  const int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

// The wall-clock fields of a time as seconds since 1970 (the zone ignored).
int64_t WallSeconds(const EFI_TIME &Time) {
  return DaysFromCivil(Time.Year, Time.Month, Time.Day) * 86400 + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
}

// Fills the date and time-of-day fields from seconds since 1970.
void SetWallSeconds(EFI_TIME &Time, int64_t Seconds) {
  int64_t Days = Seconds / 86400;
  int64_t Rest = Seconds % 86400;
  if (Rest < 0) {
    Rest += 86400;
    Days--;
  }
  // The inverse of DaysFromCivil.
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const int64_t DayOfEra = Days - Era * 146097;
  const int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  const unsigned Day = static_cast<unsigned>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  const unsigned Month = static_cast<unsigned>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Time.Year = static_cast<UINT16>(YearOfEra + Era * 400 + (Month <= 2));
  Time.Month = static_cast<UINT8>(Month);
  Time.Day = static_cast<UINT8>(Day);
  Time.Hour = static_cast<UINT8>(Rest / 3600);
  Time.Minute = static_cast<UINT8>(Rest / 60 % 60);
  Time.Second = static_cast<UINT8>(Rest % 60);
}

// The host's local time now.
EFI_TIME HostNow() {
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Local{};
  localtime_r(&Now.tv_sec, &Local);
  EFI_TIME Time{};
  Time.Year = static_cast<UINT16>(Local.tm_year + 1900);
  Time.Month = static_cast<UINT8>(Local.tm_mon + 1);
  Time.Day = static_cast<UINT8>(Local.tm_mday);
  Time.Hour = static_cast<UINT8>(Local.tm_hour);
  Time.Minute = static_cast<UINT8>(Local.tm_min);
  // A leap second shows as the last second of its minute.
  Time.Second = static_cast<UINT8>(Local.tm_sec > 59 ? 59 : Local.tm_sec);
  Time.Nanosecond = static_cast<UINT32>(Now.tv_nsec);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

}  // namespace

bool RealTimeClock::IsValid(const EFI_TIME &Time) {
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 && Time.Day >= 1 &&
         Time.Day <= DaysInMonth(Time.Year, Time.Month) && Time.Hour <= 23 && Time.Minute <= 59 &&
         Time.Second <= 59 && Time.Nanosecond <= 999999999 &&
         (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (Time.TimeZone >= -1440 && Time.TimeZone <= 1440)) &&
         (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

bool RealTimeClock::Parse(std::string_view Text, EFI_TIME &Time) {
  // "YYYY-MM-DDTHH:MM:SS": digits at every place but the separators.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (Text.size() != kShape.size()) {
    return false;
  }
  for (size_t Index = 0; Index < kShape.size(); Index++) {
    const bool Digit = Text[Index] >= '0' && Text[Index] <= '9';
    if (kShape[Index] == 'd' ? !Digit : Text[Index] != kShape[Index]) {
      return false;
    }
  }
  auto Number = [&](size_t At, size_t Length) {
    unsigned Value = 0;
    for (size_t Index = At; Index < At + Length; Index++) {
      Value = Value * 10 + static_cast<unsigned>(Text[Index] - '0');
    }
    return Value;
  };
  EFI_TIME Parsed{};
  Parsed.Year = static_cast<UINT16>(Number(0, 4));
  Parsed.Month = static_cast<UINT8>(Number(5, 2));
  Parsed.Day = static_cast<UINT8>(Number(8, 2));
  Parsed.Hour = static_cast<UINT8>(Number(11, 2));
  Parsed.Minute = static_cast<UINT8>(Number(14, 2));
  Parsed.Second = static_cast<UINT8>(Number(17, 2));
  Parsed.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  if (!IsValid(Parsed)) {
    return false;
  }
  Time = Parsed;
  return true;
}

// The clock's time now, with what it can do.
EFI_STATUS RealTimeClock::GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fixed_) {
    *Time = Time_;
  } else {
    EFI_TIME Now = HostNow();
    SetWallSeconds(Now, WallSeconds(Now) + OffsetSeconds_);
    if (ZoneSet_) {
      Now.TimeZone = Time_.TimeZone;
      Now.Daylight = Time_.Daylight;
    }
    *Time = Now;
  }
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;           // Counts seconds.
    Capabilities->Accuracy = 50000000;      // 50 parts per million.
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

// Moves the clock to Time, refusing a time with a field out of range.
EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *Time) {
  if (Time == nullptr || !IsValid(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fixed_) {
    Time_ = *Time;
    Time_.Pad1 = 0;
    Time_.Pad2 = 0;
    return EFI_SUCCESS;
  }
  const EFI_TIME Now = HostNow();
  OffsetSeconds_ = WallSeconds(*Time) - WallSeconds(Now);
  Time_.TimeZone = Time->TimeZone;
  Time_.Daylight = Time->Daylight;
  ZoneSet_ = true;
  return EFI_SUCCESS;
}

// There is no wakeup alarm on this platform.
EFI_STATUS RealTimeClock::GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) const {
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS RealTimeClock::SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time) {
  return EFI_UNSUPPORTED;
}

}  // namespace host
