// date, time and timezone: show and set the real-time clock.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Shows or sets the date, the time of day and the time zone through the firmware's runtime clock
// services. A setting reads the whole EFI_TIME, replaces only the requested fields and writes it
// back with SetTime, so the other fields survive. The text helpers check only the shape of the
// input; an out-of-range date or time part is passed on for SetTime to refuse. Zones are held as
// minutes west of UTC, the opposite of the sign that users type and see, so each command flips the
// sign on the way in and out.
constexpr SHELL_OPTION_ROW kDateOptions[] = {{u"-sfo", OptFlag}, {nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kTimeOptions[] = {{u"-d", OptValue}, {u"-tz", OptValue}, {nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kTimeZoneOptions[] = {
    {u"-l", OptFlag}, {u"-f", OptFlag}, {u"-s", OptSignedValue}, {nullptr, OptEnd}};

// The zones that timezone knows, with the text that names each.
struct TIME_ZONE_ROW {
  // Minutes to add to local time to get UTC: 300 is UTC-5 and -330 is UTC+5:30.
  INT16 TimeZone;
  EFI_STRING_ID StringId;
};

// This is both the list printed by -l, in this order, and the set of zones that timezone -s
// accepts. The EFI_UNSPECIFIED_TIMEZONE row must stay, because timezone -f uses its text without
// checking that a row was found.
constexpr TIME_ZONE_ROW kTimeZones[] = {
    {720, STRING_TOKEN(STR_TIMEZONE_M12)},   {660, STRING_TOKEN(STR_TIMEZONE_M11)},
    {600, STRING_TOKEN(STR_TIMEZONE_M10)},   {540, STRING_TOKEN(STR_TIMEZONE_M9)},
    {480, STRING_TOKEN(STR_TIMEZONE_M8)},    {420, STRING_TOKEN(STR_TIMEZONE_M7)},
    {360, STRING_TOKEN(STR_TIMEZONE_M6)},    {300, STRING_TOKEN(STR_TIMEZONE_M5)},
    {270, STRING_TOKEN(STR_TIMEZONE_M430)},  {240, STRING_TOKEN(STR_TIMEZONE_M4)},
    {210, STRING_TOKEN(STR_TIMEZONE_M330)},  {180, STRING_TOKEN(STR_TIMEZONE_M3)},
    {120, STRING_TOKEN(STR_TIMEZONE_M2)},    {60, STRING_TOKEN(STR_TIMEZONE_M1)},
    {0, STRING_TOKEN(STR_TIMEZONE_0)},       {-60, STRING_TOKEN(STR_TIMEZONE_P1)},
    {-120, STRING_TOKEN(STR_TIMEZONE_P2)},   {-180, STRING_TOKEN(STR_TIMEZONE_P3)},
    {-210, STRING_TOKEN(STR_TIMEZONE_P330)}, {-240, STRING_TOKEN(STR_TIMEZONE_P4)},
    {-270, STRING_TOKEN(STR_TIMEZONE_P430)}, {-300, STRING_TOKEN(STR_TIMEZONE_P5)},
    {-330, STRING_TOKEN(STR_TIMEZONE_P530)}, {-345, STRING_TOKEN(STR_TIMEZONE_P545)},
    {-360, STRING_TOKEN(STR_TIMEZONE_P6)},   {-390, STRING_TOKEN(STR_TIMEZONE_P630)},
    {-420, STRING_TOKEN(STR_TIMEZONE_P7)},   {-480, STRING_TOKEN(STR_TIMEZONE_P8)},
    {-540, STRING_TOKEN(STR_TIMEZONE_P9)},   {-570, STRING_TOKEN(STR_TIMEZONE_P930)},
    {-600, STRING_TOKEN(STR_TIMEZONE_P10)},  {-660, STRING_TOKEN(STR_TIMEZONE_P11)},
    {-720, STRING_TOKEN(STR_TIMEZONE_P12)},  {-780, STRING_TOKEN(STR_TIMEZONE_P13)},
    {-840, STRING_TOKEN(STR_TIMEZONE_P14)},  {EFI_UNSPECIFIED_TIMEZONE, STRING_TOKEN(STR_TIMEZONE_LOCAL_FULL)},
};

// Indexed directly by EFI_TIME.Daylight, so the order must follow the values 0 to 3.
constexpr EFI_STRING_ID kDaylightTexts[] = {STRING_TOKEN(STR_TIME_DST0), STRING_TOKEN(STR_TIME_DST1),
                                            STRING_TOKEN(STR_TIME_DST2), STRING_TOKEN(STR_TIME_DST3)};

// The INT64 parameter lets a computed zone of any size be compared before it is narrowed to INT16.
const TIME_ZONE_ROW *ZoneRow(INT64 TimeZone) {
  for (const auto &Row : kTimeZones) {
    if (Row.TimeZone == TimeZone) {
      return &Row;
    }
  }
  return nullptr;
}

BOOLEAN IsDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// TRUE when Text (after one '-' when MinusAllowed) is digits and Separator
// characters, begins with a digit, and holds between Min and Max
// separators.
BOOLEAN IsTimeLikeText(CONST CHAR16 *Text, CHAR16 Separator, UINTN Min, UINTN Max, BOOLEAN MinusAllowed) {
  if (MinusAllowed && *Text == u'-') {
    Text++;
  }
  if (!IsDigit(*Text)) {
    return FALSE;
  }
  UINTN Separators = 0;
  for (; *Text != 0; Text++) {
    if (*Text == Separator) {
      Separators++;
    } else if (!IsDigit(*Text)) {
      return FALSE;
    }
  }
  // Only the number of separators is checked, not their spacing: "5//24" passes for a date, and
  // its empty day is left to TakePart.
  return Separators >= Min && Separators <= Max;
}

// TRUE when Text is a beginning of "_local" in any case (the empty text
// too).
BOOLEAN IsLocalText(CONST CHAR16 *Text) {
  const UINTN Length = StrLen(Text);
  return Length <= 6 && CompareNoCaseN(Text, u"_local", Length) == 0;
}

// The number of one part of a date or time (the text up to Separator), at
// most Limit: a larger value stays all ones, which the clock refuses, rather
// than being cut to a small one. *Text moves past the part and its
// separator; FALSE for an empty part.
BOOLEAN TakePart(CONST CHAR16 **Text, CHAR16 Separator, UINTN Limit, UINTN *Value) {
  CONST CHAR16 *Start = *Text, *End = Start;
  while (*End != 0 && *End != Separator) {
    End++;
  }
  *Text = *End == Separator ? End + 1 : End;
  // *Text has already moved past the separator here, even though an empty part leaves *Value
  // untouched; callers rely on the value they set beforehand.
  if (End == Start) {
    return FALSE;
  }
  // The part is copied to get a terminated string for the conversion. If the copy fails, the
  // number counts as too large and becomes Limit.
  PoolPointer<CHAR16> Part(ConcatFormat(nullptr, u"%.*s", (UINTN)(End - Start), Start));
  const UINTN Number = Part ? ShellAutoStrToUintn(Part.Get()) : MAX_UINTN;
  *Value = Number <= Limit ? Number : Limit;
  return TRUE;
}

// Reads the clock; a failure is reported with Command's name.
BOOLEAN ReadClock(EFI_TIME *Time, CONST CHAR16 *Command) {
  EFI_STATUS Status = gRT->GetTime(Time, nullptr);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_ERROR), Command, u"gRT->GetTime", Status);
    return FALSE;
  }
  return TRUE;
}

VOID PrintTimeOfDay(CONST EFI_TIME &Time) {
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    LEVEL2_PRINT(STRING_TOKEN(STR_TIME_FORMAT_LOCAL), Time.Hour, Time.Minute, Time.Second);
    return;
  }
  // The sign is chosen from the stored value and the digits from its magnitude: -330 prints as +
  // with 5 and 30, 300 as - with 5 and 0. Zero gets a plus.
  const INT32 Zone = Time.TimeZone < 0 ? -Time.TimeZone : Time.TimeZone;
  LEVEL2_PRINT(STRING_TOKEN(STR_TIME_FORMAT), Time.Hour, Time.Minute, Time.Second, Time.TimeZone > 0 ? u"-" : u"+",
               Zone / 60, Zone % 60);
}

VOID PrintZoneOffset(INT16 TimeZone) {
  // Callers must handle EFI_UNSPECIFIED_TIMEZONE first; its value 2047 would otherwise print as an
  // offset of 34 hours and 7 minutes.
  const INT32 Zone = TimeZone < 0 ? -TimeZone : TimeZone;
  LEVEL2_PRINT(STRING_TOKEN(STR_TIMEZONE_SIMPLE), TimeZone > 0 ? u"-" : u"+", Zone / 60, Zone % 60);
}

}  // namespace

SHELL_STATUS EFIAPI DateCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kDateOptions, u"date");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() > 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"date");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  CONST CHAR16 *Argument = Options.Positional(1);
  if (Argument == nullptr) {
    if (!ReadClock(&Time, u"date")) {
      return SHELL_DEVICE_ERROR;
    }
    if (Options.Has(u"-sfo")) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_SFO_HEADER), u"date");
      LEVEL2_PRINT(STRING_TOKEN(STR_DATE_SFO_FORMAT), Time.Day, Time.Month, Time.Year);
    } else {
      LEVEL2_PRINT(STRING_TOKEN(STR_DATE_FORMAT), Time.Month, Time.Day, Time.Year);
    }
    return SHELL_SUCCESS;
  }
  // A wrong shape, an unreadable clock and a date refused by SetTime all fall through to the same
  // message at the end.
  if (IsTimeLikeText(Argument, u'/', 2, 2, FALSE)) {
    // Reading first keeps the current time of day, zone and daylight setting in the record that is
    // written back.
    if (ReadClock(&Time, u"date")) {
      // Parts not reached keep these all-ones values, which SetTime refuses: "5//24" leaves day
      // 255 and year 65535. "3/7/24" becomes March 7, 2024, while "3/7/124" keeps the year 124 and
      // is refused.
      UINTN Month = MAX_UINT8, Day = MAX_UINT8, Year = MAX_UINT16;
      CONST CHAR16 *Rest = Argument;
      if (TakePart(&Rest, u'/', MAX_UINT8, &Month) && TakePart(&Rest, u'/', MAX_UINT8, &Day) &&
          TakePart(&Rest, u'/', MAX_UINT16, &Year) && Year <= 99) {
        // Two digits are a year of this century, but for 98 and 99.
        Year += Year >= 98 ? 1900 : 2000;
      }
      Time.Month = (UINT8)Month;
      Time.Day = (UINT8)Day;
      Time.Year = (UINT16)Year;
      if (!EFI_ERROR(gRT->SetTime(&Time))) {
        return SHELL_SUCCESS;
      }
    }
  }
  LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"date", Argument);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS EFIAPI TimeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kTimeOptions, u"time", TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_TIME Time;
  if (!ReadClock(&Time, u"time")) {
    return SHELL_DEVICE_ERROR;
  }
  if (Options.Count() > 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"time");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Argument = Options.Positional(1);
  const BOOLEAN HasDaylight = Options.Has(u"-d"), HasZone = Options.Has(u"-tz");
  if (Argument == nullptr && !HasDaylight && !HasZone) {
    PrintTimeOfDay(Time);
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_CRLF));
    return SHELL_SUCCESS;
  }
  // A bare -d is a query and returns before any setting is applied. This also guarantees that -d
  // has a value wherever it is read below.
  if (HasDaylight && Options.Value(u"-d") == nullptr) {
    PrintTimeOfDay(Time);
    // The firmware supplies this value, so it is checked before it indexes the table; anything
    // above 3 is shown as a warning.
    if (Time.Daylight < ARRAY_SIZE(kDaylightTexts)) {
      LEVEL2_PRINT(kDaylightTexts[Time.Daylight]);
    } else {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_WARN), u"time", u"gRT->GetTime", u"TheTime.Daylight", Time.Daylight);
    }
    return SHELL_SUCCESS;
  }
  // A bad zone is only noted at first, so that a bad -d value in the same command is reported too.
  BOOLEAN Refused = FALSE;
  INT64 Zone = 0;
  if (HasZone) {
    // A missing value becomes the empty text, which IsLocalText accepts, so a bare -tz selects
    // local time.
    CONST CHAR16 *Text = Options.Value(u"-tz") != nullptr ? Options.Value(u"-tz") : u"";
    if (IsLocalText(Text)) {
      Zone = EFI_UNSPECIFIED_TIMEZONE;
    } else {
      // The sign is remembered and skipped because the conversion yields an unsigned number.
      const BOOLEAN Negative = *Text == u'-';
      if (*Text == u'-' || *Text == u'+') {
        Text++;
      }
      // Text that is no number is refused; read as all ones it would pass
      // for -1.
      const UINTN Minutes = ShellAutoStrToUintn(Text);
      // The limit is 2047 rather than 1440 because 2047 is EFI_UNSPECIFIED_TIMEZONE and may be
      // given as a number. The range test below still refuses 1441 to 2046, and also the MAX_INT64
      // that stands for text that is no number.
      const BOOLEAN Number = *Text != 0 && Minutes != MAX_UINTN && Minutes <= 2047;
      Zone = Number ? (Negative ? -(INT64)Minutes : (INT64)Minutes) : MAX_INT64;
      if (!((Zone >= -1440 && Zone <= 1440) || Zone == EFI_UNSPECIFIED_TIMEZONE)) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_BAD_VALUE), u"time", Text, u"-tz");
        Refused = TRUE;
      }
    }
  }
  UINTN Daylight = 0;
  if (HasDaylight) {
    CONST CHAR16 *Text = Options.Value(u"-d");
    // A leading minus is mapped to a value that the next test refuses. Of the four daylight values
    // that can be shown, 2 cannot be set.
    Daylight = *Text == u'-' ? MAX_UINTN : ShellAutoStrToUintn(Text);
    if (Daylight != 0 && Daylight != 1 && Daylight != 3) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_BAD_VALUE), u"time", Text, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Refused) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Argument != nullptr && !IsTimeLikeText(Argument, u':', 1, 2, FALSE)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"time", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  // The clock is read again after the checks, so that fields the user did not give are written
  // back as fresh as possible.
  if (!ReadClock(&Time, u"time")) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"time", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  if (Argument != nullptr) {
    // Hour and minute are required, so their defaults are values that SetTime refuses; seconds are
    // optional and default to 0. "12:30" sets 12:30:00, while "12:" leaves minute 255 and fails.
    UINTN Hour = MAX_UINT8, Minute = MAX_UINT8, Second = 0;
    CONST CHAR16 *Rest = Argument;
    if (TakePart(&Rest, u':', MAX_UINT8, &Hour) && TakePart(&Rest, u':', MAX_UINT8, &Minute)) {
      TakePart(&Rest, u':', MAX_UINT8, &Second);
    }
    Time.Hour = (UINT8)Hour;
    Time.Minute = (UINT8)Minute;
    Time.Second = (UINT8)Second;
  }
  // With -tz 330 the clock gets -330. The unspecified value is a marker, not an offset, so it is
  // stored without negation.
  if (HasZone) {
    // The option gives minutes east of UTC; the clock keeps minutes west.
    Time.TimeZone = Zone == EFI_UNSPECIFIED_TIMEZONE ? (INT16)EFI_UNSPECIFIED_TIMEZONE : (INT16)-Zone;
  }
  if (HasDaylight) {
    Time.Daylight = (UINT8)Daylight;
  }
  // Nothing has reached the clock before this call, so time, zone and daylight are set together or
  // not at all.
  if (EFI_ERROR(gRT->SetTime(&Time))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"time", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeZoneCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kTimeZoneOptions, u"timezone", TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() > 1) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"timezone");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (Options.Has(u"-s")) {
    if (Options.Has(u"-l") || Options.Has(u"-f")) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"timezone", u"-l or -f");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Text = Options.Value(u"-s");
    if (Text == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"timezone", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    // Stays FALSE on every path that does not end in a successful SetTime, so all refusals share
    // one message below.
    BOOLEAN Set = FALSE;
    if (IsLocalText(Text)) {
      if (ReadClock(&Time, u"timezone")) {
        Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
        Set = !EFI_ERROR(gRT->SetTime(&Time));
      }
    } else if (IsTimeLikeText(Text, u':', 1, 1, TRUE)) {
      if (ReadClock(&Time, u"timezone")) {
        // No minus means east of UTC, which the clock stores as a negative number.
        const BOOLEAN East = *Text != u'-';
        CONST CHAR16 *Rest = East ? Text : Text + 1;
        UINTN Hours = 0, Minutes = 0;
        TakePart(&Rest, u':', 2047, &Hours);
        TakePart(&Rest, u':', 2047, &Minutes);
        INT64 Zone = East ? -(INT64)Hours * 60 : (INT64)Hours * 60;
        // The minutes extend the offset away from zero: "5:30" goes from -300 to -330, and "-3:30"
        // from 180 to 210.
        Zone = Zone < 0 ? Zone - (INT64)(Minutes & 0xFF) : Zone + (INT64)(Minutes & 0xFF);
        // Only zones in the table are accepted, so "5:15" (-315) is refused. The match also
        // ensures that the value fits INT16.
        if (ZoneRow(Zone) != nullptr) {
          Time.TimeZone = (INT16)Zone;
          Set = !EFI_ERROR(gRT->SetTime(&Time));
        }
      }
    }
    if (!Set) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"timezone", Text);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (Options.Has(u"-l")) {
    for (const auto &Row : kTimeZones) {
      LEVEL2_PRINT(Row.StringId);
    }
    return SHELL_SUCCESS;
  }
  if (!ReadClock(&Time, u"timezone")) {
    return SHELL_DEVICE_ERROR;
  }
  const BOOLEAN Full = Options.Has(u"-f");
  // May be null: the clock can hold an offset outside the table, such as the -15 that time -tz 15
  // stores.
  const TIME_ZONE_ROW *Row = ZoneRow(Time.TimeZone);
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    LEVEL2_PRINT(Full ? Row->StringId : STRING_TOKEN(STR_TIMEZONE_LOCAL));
  } else if (Row != nullptr && Full) {
    LEVEL2_PRINT(Row->StringId);
  } else {
    // Reached without -f, or with -f when the table has no text for the offset; the second case
    // adds a note after the number.
    PrintZoneOffset(Time.TimeZone);
    if (Row == nullptr && Full) {
      LEVEL2_PRINT(STRING_TOKEN(STR_TIMEZONE_NI));
    }
  }
  return SHELL_SUCCESS;
}
