// The real-time clock: the fields it accepts, a fixed clock that stands, and
// a host clock that SetTime shifts.
#include <HostTime.h>
#include <gtest/gtest.h>

#include <cstring>

namespace host {
namespace {

// Drives a real-time clock in two modes: one started with a given time, which stays put until it
// is set, and one started without, which follows the host. Times go in through SetTime or the text
// parser and come back through GetTime or the parser's output. The helper here zeroes the struct
// before filling it and leaves the zone unspecified, which lets the tests compare whole structs
// with memcmp, padding included. The tests build their own clocks, so no order between them
// matters.
EFI_TIME Make(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0, UINT8 Second = 0) {
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  Time.Second = Second;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

TEST(RealTimeClock, SetTimeRefusesFieldsOutOfRange) {
  RealTimeClock Clock(Make(2017, 5, 3, 14, 7, 0));
  struct Case {
    const char *What;
    // A lambda without captures converts to this plain function pointer. It edits only the fields
    // its case is about, so a refusal points at that one rule.
    void (*Change)(EFI_TIME &);
    bool Valid;
  } Cases[] = {
      {"plain", [](EFI_TIME &) {}, true},
      {"year 1899", [](EFI_TIME &T) { T.Year = 1899; }, false},
      {"year 9999", [](EFI_TIME &T) { T.Year = 9999; }, true},
      {"year 10000", [](EFI_TIME &T) { T.Year = 10000; }, false},
      {"month 0", [](EFI_TIME &T) { T.Month = 0; }, false},
      {"month 13", [](EFI_TIME &T) { T.Month = 13; }, false},
      {"day 0", [](EFI_TIME &T) { T.Day = 0; }, false},
      {"April 31", [](EFI_TIME &T) { T.Month = 4, T.Day = 31; }, false},
      {"29 February 2016", [](EFI_TIME &T) { T.Year = 2016, T.Month = 2, T.Day = 29; }, true},
      {"29 February 2017", [](EFI_TIME &T) { T.Month = 2, T.Day = 29; }, false},
      {"29 February 1900", [](EFI_TIME &T) { T.Year = 1900, T.Month = 2, T.Day = 29; }, false},
      {"29 February 2000", [](EFI_TIME &T) { T.Year = 2000, T.Month = 2, T.Day = 29; }, true},
      {"hour 24", [](EFI_TIME &T) { T.Hour = 24; }, false},
      {"minute 60", [](EFI_TIME &T) { T.Minute = 60; }, false},
      {"second 60", [](EFI_TIME &T) { T.Second = 60; }, false},
      {"nanosecond 10^9", [](EFI_TIME &T) { T.Nanosecond = 1000000000; }, false},
      {"zone -1440", [](EFI_TIME &T) { T.TimeZone = -1440; }, true},
      {"zone 1441", [](EFI_TIME &T) { T.TimeZone = 1441; }, false},
      {"zone 2046", [](EFI_TIME &T) { T.TimeZone = 2046; }, false},
      {"daylight 3", [](EFI_TIME &T) { T.Daylight = 3; }, true},
      {"daylight 4", [](EFI_TIME &T) { T.Daylight = 4; }, false},
  };
  for (const auto &Case : Cases) {
    // The base is rebuilt for each case so that one change cannot leak into the next. It also
    // supplies what a case leaves out: "29 February 2017" sets only month and day, and the year
    // 2017 from here gives February 28 days.
    EFI_TIME Time = Make(2017, 5, 3, 14, 7, 0);
    Case.Change(Time);
    EXPECT_EQ(Clock.SetTime(&Time), Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << Case.What;
  }
  // A null pointer gets the same status as a bad field, because SetTime tests for null before it
  // looks at the fields.
  EXPECT_EQ(Clock.SetTime(nullptr), EFI_INVALID_PARAMETER);
}

TEST(RealTimeClock, AFixedClockStandsUntilSet) {
  RealTimeClock Clock(Make(2017, 5, 3, 14, 7, 0));
  EFI_TIME Time{};
  EFI_TIME_CAPABILITIES Capabilities{};
  ASSERT_EQ(Clock.GetTime(&Time, &Capabilities), EFI_SUCCESS);
  // The cast binds the returned temporary to a const reference so that its address can be taken.
  // The temporary lives until the end of the full expression, long enough for memcmp.
  EXPECT_EQ(std::memcmp(&Time, &(const EFI_TIME &)Make(2017, 5, 3, 14, 7, 0), sizeof Time), 0);
  EXPECT_EQ(Capabilities.Resolution, 1u);
  EFI_TIME Later = Make(2020, 2, 29, 23, 59, 59);
  // The zone and daylight values are stored and handed back as given. They do not shift the hour
  // fields.
  Later.TimeZone = -480;
  Later.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(Clock.SetTime(&Later), EFI_SUCCESS);
  // The capabilities pointer is optional, while the time pointer is required, as the last check of
  // this test shows.
  ASSERT_EQ(Clock.GetTime(&Time, nullptr), EFI_SUCCESS);
  // SetTime clears the two pad bytes of what it stores, so this match relies on the pads of Later
  // being zero too.
  EXPECT_EQ(std::memcmp(&Time, &Later, sizeof Time), 0);
  EXPECT_EQ(Clock.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(RealTimeClock, AHostClockFollowsTheHostFromWhereSetTimePutIt) {
  RealTimeClock Clock;
  EFI_TIME Time{};
  ASSERT_EQ(Clock.GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(RealTimeClock::IsValid(Time));
  // Until SetTime supplies a zone, a host clock reports none, even though its fields are the
  // host's local time.
  EXPECT_EQ(Time.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EFI_TIME Target = Make(2031, 12, 31, 23, 59, 0);
  Target.TimeZone = 60;
  // On a host clock this stores only the difference in seconds between Target and the host's wall
  // clock, and GetTime adds it back. The fraction of a second still comes from the host.
  ASSERT_EQ(Clock.SetTime(&Target), EFI_SUCCESS);
  ASSERT_EQ(Clock.GetTime(&Time, nullptr), EFI_SUCCESS);
  // Seconds may have passed, and with them the year.
  EXPECT_TRUE((Time.Year == 2031 && Time.Month == 12 && Time.Day == 31 && Time.Hour == 23 && Time.Minute == 59) ||
              (Time.Year == 2032 && Time.Month == 1 && Time.Day == 1))
      << Time.Year << "-" << int(Time.Month) << "-" << int(Time.Day);
  // The offset holds seconds only, so the zone has to be remembered separately and laid over the
  // host's unspecified one.
  EXPECT_EQ(Time.TimeZone, 60);
}

TEST(RealTimeClock, WakeupAlarmsAreNotOffered) {
  RealTimeClock Clock;
  BOOLEAN Enabled, Pending;
  EFI_TIME Time{};
  EXPECT_EQ(Clock.GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  // Null outputs are checked before the lack of support is reported, so this answer differs from
  // the one above.
  EXPECT_EQ(Clock.GetWakeupTime(nullptr, &Pending, &Time), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Clock.SetWakeupTime(TRUE, &Time), EFI_UNSUPPORTED);
}

TEST(RealTimeClock, ParsesTheClockOption) {
  EFI_TIME Time{};
  ASSERT_TRUE(RealTimeClock::Parse("2017-05-03T14:07:00", Time));
  EXPECT_EQ(std::memcmp(&Time, &(const EFI_TIME &)Make(2017, 5, 3, 14, 7, 0), sizeof Time), 0);
  // These fail in two stages. A space for the T, one-digit fields, a missing seconds part or a
  // trailing Z break the fixed 19-character shape, while 30 February, hour 24 and year 1899 have
  // the right shape and fail the range check.
  for (const char *Bad : {"2017-05-03 14:07:00", "2017-5-3T14:07:00", "2017-02-30T00:00:00", "2017-05-03T24:00:00",
                          "1899-12-31T23:59:59", "2017-05-03T14:07", "2017-05-03T14:07:00Z", "", "host"}) {
    // Parse writes its output only on success, so Time still holds the good value from above and
    // can be passed again.
    EXPECT_FALSE(RealTimeClock::Parse(Bad, Time)) << Bad;
  }
}

}  // namespace
}  // namespace host
