// The real-time clock behind the time services: either the host's local
// time (shifted by what SetTime asks) or a fixed time that stands still
// until SetTime moves it, so that a run shows the same date every time.
// Wakeup alarms are not offered.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string_view>

namespace host {

class RealTimeClock {
 public:
  // A clock on the host's local time, with an unspecified time zone.
  RealTimeClock() = default;
  // A clock that stands at Start (which must be valid).
  explicit RealTimeClock(const EFI_TIME &Start) : Fixed_(true), Time_(Start) {}

  // The time services of the same names, with their UEFI statuses.
  EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const;
  EFI_STATUS SetTime(const EFI_TIME *Time);
  EFI_STATUS GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) const;
  EFI_STATUS SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time);

  // Whether every field is in its range (the date exists, the zone is
  // within a day or unspecified, only the two daylight bits are set).
  static bool IsValid(const EFI_TIME &Time);
  // Reads "YYYY-MM-DDTHH:MM:SS" as a valid time in an unspecified zone;
  // false when the text has another form or names no valid time.
  static bool Parse(std::string_view Text, EFI_TIME &Time);

 private:
  bool Fixed_ = false;
  // Fixed clock: its time. Host clock: the zone and daylight that SetTime
  // gave, and OffsetSeconds_ from the host's local time.
  EFI_TIME Time_{};
  int64_t OffsetSeconds_ = 0;
  bool ZoneSet_ = false;
};

}  // namespace host
