/*
 * Checks how a date and time become text under a set of locale settings, and how such settings are
 * derived from strftime-style formats. Most tests fill TLocaleSettings by hand and vary the date
 * pattern or the clock options. The POSIX tests pass their formats through LocaleFromPosixFormats
 * and judge the result only by what FormatStartTime prints from it, so a failure there can lie in
 * either function.
 */
#include "platform/locale_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantrim::platform {
namespace {

// Hour 14 tells a 12-hour clock from a 24-hour one, and the minute and second below ten show
// whether they are padded.
constexpr TDateTime kAfternoon{2024, 12, 21, 14, 5, 9};
constexpr TDateTime kMidnight{2024, 12, 21, 0, 0, 0};

// Sets the two date fields alone; the clock keeps the defaults of TLocaleSettings, so a caller
// that wants only the date must format a midnight value.
TLocaleSettings DatePattern(std::string pattern, char separator = '/') {
  TLocaleSettings locale;
  locale.ShortDatePattern = std::move(pattern);
  locale.DateSeparator = separator;
  return locale;
}

TEST(LocaleFormatsTest, DatePatterns) {
  // Day and month differ and are both below ten, so swapped fields and missing padding show in the
  // text.
  constexpr TDateTime kEarlyDate{2005, 3, 4, 0, 0, 0};
  // One letter gives a plain number, two a padded one, and longer runs of d or m still give two
  // digits; one or two y give 05, three or four 2005. Quoted text is copied, up to the end if the
  // quote never closes. With '.' as separator, dd'/'mm/yy gives 04/03.05: only the unquoted slash
  // is replaced.
  const struct {
    std::string Pattern;
    char Separator;
    std::string Expected;
  } cases[] = {
      {"", '.', "3.4.05"},  // no pattern: "m/d/yy", whose "/" is the separator too
      {"M/d/yyyy", '/', "3/4/2005"},
      {"dd/MM/yyyy", '.', "04.03.2005"},
      {"yyyy-mm-dd", '/', "2005-03-04"},
      {"Dd/mM/YyYy", '-', "04-03-2005"},
      {"d/m/y", '/', "4/3/05"},
      {"d/m/yyy", '/', "4/3/2005"},
      {"ddd dddd mmm mmmm", '/', "04 04 03 03"},
      {"dd'd'\"m\"mm 'y\"' \"'\"", '/', "04dm03 y\" '"},
      {"dd'/'mm/yy", '.', "04/03.05"},
      {"dd 'mm", '/', "04 mm"},
      {"dd.mm h:n", '/', "04.03 h:n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatStartTime(kEarlyDate, DatePattern(c.Pattern, c.Separator)), c.Expected) << c.Pattern;
  // A year below 1000 is padded to four digits, and yy takes its last two: 987 gives 0987 and 87.
  EXPECT_EQ(FormatStartTime({987, 12, 21, 0, 0, 0}, DatePattern("yyyy yy")), "0987 87");
}

TEST(LocaleFormatsTest, TimeOfDay) {
  TLocaleSettings twelve = DatePattern("M/d/yyyy");
  twelve.AmMarker = "AM";
  twelve.PmMarker = "PM";
  TLocaleSettings twelveZero = twelve;
  twelveZero.HourLeadingZero = true;
  TLocaleSettings markerFirst = twelve;
  markerFirst.MarkerFirst = true;
  TLocaleSettings german = DatePattern("dd/MM/yyyy", '.');
  german.TwentyFourHour = true;
  german.HourLeadingZero = true;
  german.TimeSeparator = '.';
  TLocaleSettings twentyFour = german;
  twentyFour.HourLeadingZero = false;
  twentyFour.MarkerFirst = true;  // no marker on a 24-hour clock, wherever it would stand

  const struct {
    TDateTime When;
    // A reference to one of the locals above, so they must outlive the table and stay unchanged
    // until the loop is done.
    const TLocaleSettings& Locale;
    std::string Expected;
  } cases[] = {
      {kAfternoon, twelve, "12/21/2024 2:05:09 PM"},
      {kAfternoon, twelveZero, "12/21/2024 02:05:09 PM"},
      {kAfternoon, markerFirst, "12/21/2024 PM 2:05:09"},
      {kAfternoon, german, "21.12.2024 14.05.09"},
      {kAfternoon, twentyFour, "21.12.2024 14.05.09"},
      {kMidnight, twelve, "12/21/2024"},
      {kMidnight, german, "21.12.2024"},
      {{2024, 12, 21, 0, 0, 1}, twelve, "12/21/2024 12:00:01 AM"},
      {{2024, 12, 21, 0, 0, 1}, german, "21.12.2024 00.00.01"},
      {{2024, 12, 21, 0, 1, 0}, twentyFour, "21.12.2024 0.01.00"},
      {{2024, 12, 21, 11, 59, 59}, twelve, "12/21/2024 11:59:59 AM"},
      {{2024, 12, 21, 12, 0, 0}, twelve, "12/21/2024 12:00:00 PM"},
      {{2024, 12, 21, 12, 0, 0}, markerFirst, "12/21/2024 PM 12:00:00"},
      {{2024, 12, 21, 23, 0, 0}, twentyFour, "21.12.2024 23.00.00"},
      {{2024, 12, 21, 23, 0, 0}, twelve, "12/21/2024 11:00:00 PM"},
  };
  // On the 12-hour clock hour 0 prints as 12 AM, 12 as 12 PM and 23 as 11 PM. One second past
  // midnight is enough to bring the time back.
  for (const auto& c : cases) EXPECT_EQ(FormatStartTime(c.When, c.Locale), c.Expected) << c.Expected;
}

TEST(LocaleFormatsTest, DefaultsWhereTheLocaleGivesNothing) {
  EXPECT_EQ(FormatStartTime(kAfternoon, TLocaleSettings{}), "12/21/24 2:05:09 pm");
  // Five empty formats must lead to the same text as untouched settings.
  EXPECT_EQ(FormatStartTime(kAfternoon, LocaleFromPosixFormats("", "", "", "", "")), "12/21/24 2:05:09 pm");
}

TEST(LocaleFormatsTest, FromPosixFormats) {
  // Each locale shows the date alone at midnight, and that date, a blank and the
  // time at 14:05:09 and at 09:30:00 on 21 Dec 2024.
  const struct {
    const char* Name;
    // TimeFormatAmPm counts only where TimeFormat is %r: the C row has one too, yet prints
    // 14:05:09.
    std::string DateFormat, TimeFormat, TimeFormatAmPm, Am, Pm;
    std::string Date, Afternoon, Morning;
  } cases[] = {
      {"C", "%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", "AM", "PM", "12/21/24", "14:05:09", "09:30:00"},
      {"en_US", "%m/%d/%Y", "%r", "%I:%M:%S %p", "AM", "PM", "12/21/2024", "02:05:09 PM", "09:30:00 AM"},
      {"de_DE", "%d.%m.%Y", "%T", "", "", "", "21.12.2024", "14:05:09", "09:30:00"},
      {"ko_KR-like", "%Y. %m. %d.", "%r", "%p %I:%M:%S", "\xec\x98\xa4\xec\xa0\x84",
       "\xec\x98\xa4\xed\x9b\x84", "2024. 12. 21.", "\xec\x98\xa4\xed\x9b\x84 02:05:09",
       "\xec\x98\xa4\xec\xa0\x84 09:30:00"},
      {"ja_JP-like", "%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5",
       "%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92", "", "", "",
       "2024\xe5\xb9\xb4"
       "12\xe6\x9c\x88"
       "21\xe6\x97\xa5",
       "14:05:09", "09:30:00"},
      // Composites, %e, %k and %l, and empty markers falling back to the defaults.
      {"%F and %k", "%F", "%k.%M.%S", "", "", "", "2024-12-21", "14.05.09", "9.30.00"},
      {"%D and %l", "%D", "%l:%M:%S %p", "", "", "", "12/21/24", "2:05:09 pm", "9:30:00 am"},
      {"%e and %R", "%e/%m/%Y", "%R", "", "", "", "21/12/2024", "14:05:09", "09:30:00"},
      {"flags", "%-d.%-m.%Y", "%-I:%M:%S %p", "", "a", "p", "21.12.2024", "2:05:09 p", "9:30:00 a"},
      // Letters and quotes in literal text stay literal; "/" stays "/" beside another separator.
      {"literals", "%d-%m-%Y \"dmy\" 'y' a/b %%", "%H:%M:%S", "", "", "", "21-12-2024 \"dmy\" 'y' a/b %",
       "14:05:09", "09:30:00"},
      // Conversions a short date cannot show are left out; month names become numbers.
      {"names", "%a %d %b %Y", "%H:%M:%S %Z", "", "", "", " 21 12 2024", "14:05:09", "09:30:00"},
      // A %r inside the 12-hour format itself means the C one.
      {"%r in %r", "%m/%d/%y", "%r", "%r", "", "", "12/21/24", "02:05:09 pm", "09:30:00 am"},
      {"no fields", "today", "now", "", "", "", "12/21/24", "2:05:09 pm", "9:30:00 am"},
  };
  // Only an hour below ten tells %H from %k: 14 looks the same in both, while 9 gives 09 or 9.
  constexpr TDateTime kMorning{2024, 12, 21, 9, 30, 0};
  for (const auto& c : cases) {
    const TLocaleSettings locale =
        LocaleFromPosixFormats(c.DateFormat, c.TimeFormat, c.TimeFormatAmPm, c.Am, c.Pm);
    EXPECT_EQ(FormatStartTime(kMidnight, locale), c.Date) << c.Name;
    EXPECT_EQ(FormatStartTime(kAfternoon, locale), c.Date + " " + c.Afternoon) << c.Name;
    EXPECT_EQ(FormatStartTime(kMorning, locale), c.Date + " " + c.Morning) << c.Name;
  }
}

}  // namespace
}  // namespace vantrim::platform
