// Pure pieces of the clock and locale services: the settings that shape the
// start time text, the text itself, and the reading of those settings out of
// POSIX locale formats. Nothing here asks the system anything, so every rule is
// unit-tested with made-up locales.
#pragma once

#include <string>
#include <string_view>

namespace vantrim::platform {

// A local date and time, as the clock reports it.
struct TDateTime {
  int Year = 0;
  int Month = 1;  // 1 to 12
  int Day = 1;    // 1 to 31
  int Hour = 0;   // 0 to 23
  int Minute = 0;
  int Second = 0;
};

// The user's date and time conventions. The defaults are those used where the
// locale gives nothing.
struct TLocaleSettings {
  // Short date pattern: d, dd (day), m, mm (month, either letter case), yy,
  // yyyy (year); "/" stands for DateSeparator; text in single or double quotes
  // is literal; every other character stands for itself. Empty: "m/d/yy".
  std::string ShortDatePattern;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  bool TwentyFourHour = false;
  bool HourLeadingZero = false;
  bool MarkerFirst = false;  // the am/pm marker stands before the time
  std::string AmMarker = "am";
  std::string PmMarker = "pm";
};

// The text after "Start: ": the date, then (unless the time is exactly
// midnight to the second) a blank and the time.
std::string FormatStartTime(const TDateTime& when, const TLocaleSettings& locale);

// Settings read from POSIX nl_langinfo texts: dateFormat is D_FMT, timeFormat
// T_FMT, timeFormatAmPm T_FMT_AMPM (what %r stands for), am and pm AM_STR and
// PM_STR.
TLocaleSettings LocaleFromPosixFormats(std::string_view dateFormat, std::string_view timeFormat,
                                       std::string_view timeFormatAmPm, std::string_view am,
                                       std::string_view pm);

}  // namespace vantrim::platform
