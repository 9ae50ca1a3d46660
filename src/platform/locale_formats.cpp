#include "platform/locale_formats.h"

#include <vector>

namespace vantrim::platform {
namespace {

constexpr std::string_view kDefaultDatePattern = "m/d/yy";
// What %r stands for in the C locale; used when the locale gives no 12-hour format.
constexpr std::string_view kDefaultAmPmFormat = "%I:%M:%S %p";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends value in decimal, padded with zeros to at least width digits.
void AppendNumber(std::string& out, int value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Appends the date written in the short date pattern.
void AppendDate(std::string& out, const TDateTime& when, const TLocaleSettings& locale) {
  const std::string_view pattern =
      locale.ShortDatePattern.empty() ? kDefaultDatePattern : std::string_view(locale.ShortDatePattern);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      // An unclosed quote runs to the end of the pattern.
      std::size_t close = pattern.find(c, i + 1);
      if (close == std::string_view::npos) close = pattern.size();
      out.append(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const char letter = LowerAscii(c);
    if (letter != 'd' && letter != 'm' && letter != 'y') {
      out += c == '/' ? locale.DateSeparator : c;
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && LowerAscii(pattern[i + run]) == letter) ++run;
    i += run;
    if (letter == 'y') {
      if (run <= 2)
        AppendNumber(out, when.Year % 100, 2);
      else
        AppendNumber(out, when.Year, 4);
    } else {
      // There are no day or month names to write, so ddd and longer (and mmm and
      // longer) show the two-digit number.
      AppendNumber(out, letter == 'd' ? when.Day : when.Month, run == 1 ? 1 : 2);
    }
  }
}

// Appends the time of day with the clock, separator and markers of the locale.
void AppendTime(std::string& out, const TDateTime& when, const TLocaleSettings& locale) {
  int hour = when.Hour;
  if (!locale.TwentyFourHour) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  const std::string& marker = when.Hour < 12 ? locale.AmMarker : locale.PmMarker;
  const bool markerBefore = !locale.TwentyFourHour && locale.MarkerFirst;
  const bool markerAfter = !locale.TwentyFourHour && !locale.MarkerFirst;
  if (markerBefore) out += marker + ' ';
  AppendNumber(out, hour, locale.HourLeadingZero ? 2 : 1);
  out += locale.TimeSeparator;
  AppendNumber(out, when.Minute, 2);
  out += locale.TimeSeparator;
  AppendNumber(out, when.Second, 2);
  if (markerAfter) out += ' ' + marker;
}

// One piece of a strftime format: a run of literal text or one conversion.
struct TFormatPiece {
  bool IsConversion = false;
  char Conversion = 0;  // the conversion letter
  char Flag = 0;        // the last of the padding flags '-', '_' and '0', or 0
  std::string Literal;
};

void AppendLiteral(std::vector<TFormatPiece>& pieces, std::string_view text) {
  if (pieces.empty() || pieces.back().IsConversion) pieces.push_back({});
  pieces.back().Literal.append(text);
}

// Splits format into pieces, expanding the composite conversions %D, %F, %T, %R
// and %r (the last into amPmFormat). %%, %n and %t become literal text; width
// digits and the E and O modifiers are passed over.
void SplitFormat(std::string_view format, std::string_view amPmFormat, std::vector<TFormatPiece>& pieces) {
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      AppendLiteral(pieces, format.substr(i));
      return;
    }
    if (percent > i) AppendLiteral(pieces, format.substr(i, percent - i));
    i = percent + 1;
    char flag = 0;
    while (i < format.size() && std::string_view("-_0^#").find(format[i]) != std::string_view::npos) {
      if (format[i] != '^' && format[i] != '#') flag = format[i];
      ++i;
    }
    while (i < format.size() &&
           ((format[i] >= '0' && format[i] <= '9') || format[i] == 'E' || format[i] == 'O'))
      ++i;
    if (i == format.size()) {
      AppendLiteral(pieces, format.substr(percent));
      return;
    }
    const char conversion = format[i++];
    switch (conversion) {
      case 'D': SplitFormat("%m/%d/%y", amPmFormat, pieces); break;
      case 'F': SplitFormat("%Y-%m-%d", amPmFormat, pieces); break;
      case 'T': SplitFormat("%H:%M:%S", amPmFormat, pieces); break;
      case 'R': SplitFormat("%H:%M", amPmFormat, pieces); break;
      // A %r inside the 12-hour format itself falls back to the C one, so the
      // expansion always ends.
      case 'r': SplitFormat(amPmFormat, kDefaultAmPmFormat, pieces); break;
      case '%': AppendLiteral(pieces, "%"); break;
      case 'n': AppendLiteral(pieces, "\n"); break;
      case 't': AppendLiteral(pieces, "\t"); break;
      default: pieces.push_back({true, conversion, flag, {}});
    }
  }
}

std::vector<TFormatPiece> SplitFormat(std::string_view format, std::string_view amPmFormat) {
  std::vector<TFormatPiece> pieces;
  SplitFormat(format, amPmFormat.empty() ? kDefaultAmPmFormat : amPmFormat, pieces);
  return pieces;
}

// The first literal piece of exactly one byte that stands between two
// conversions accepted by isField, or fallback when there is none.
char FirstSeparator(const std::vector<TFormatPiece>& pieces, bool (*isField)(char), char fallback) {
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const TFormatPiece& before = pieces[i - 1];
    const TFormatPiece& after = pieces[i + 1];
    if (!pieces[i].IsConversion && pieces[i].Literal.size() == 1 && before.IsConversion &&
        isField(before.Conversion) && after.IsConversion && isField(after.Conversion))
      return pieces[i].Literal[0];
  }
  return fallback;
}

// The short date pattern letters a date conversion stands for; empty for a
// conversion the pattern cannot show (weekday names and the like), which is left out.
std::string_view DateField(char conversion, char flag) {
  const bool padded = flag != '-' && flag != '_';
  switch (conversion) {
    case 'd': return padded ? "dd" : "d";
    case 'e': return flag == '0' ? "dd" : "d";
    case 'm': return padded ? "mm" : "m";
    // Month names cannot be written; the number stands in for them.
    case 'b':
    case 'B':
    case 'h': return "mm";
    case 'y': return "yy";
    case 'Y': return "yyyy";
    default: return {};
  }
}

bool IsDateField(char conversion) { return !DateField(conversion, 0).empty(); }

bool IsTimeField(char conversion) {
  return std::string_view("HIklMS").find(conversion) != std::string_view::npos;
}

// Appends text to a short date pattern so that it is written as it stands.
void AppendQuoted(std::string& pattern, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A double quote can only stand inside single quotes, anything else inside double ones.
    const char quote = text[i] == '"' ? '\'' : '"';
    std::size_t end = text.find(quote, i);
    if (end == std::string_view::npos) end = text.size();
    pattern += quote;
    pattern.append(text.substr(i, end - i));
    pattern += quote;
    i = end;
  }
}

void ReadDateFormat(std::string_view dateFormat, TLocaleSettings& settings) {
  const std::vector<TFormatPiece> pieces = SplitFormat(dateFormat, {});
  std::string pattern;
  bool anyField = false;
  const char separator = FirstSeparator(pieces, IsDateField, settings.DateSeparator);
  for (const TFormatPiece& piece : pieces) {
    if (piece.IsConversion) {
      const std::string_view field = DateField(piece.Conversion, piece.Flag);
      anyField = anyField || !field.empty();
      pattern.append(field);
      continue;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= piece.Literal.size(); ++i) {
      if (i < piece.Literal.size() && piece.Literal[i] != separator) continue;
      AppendQuoted(pattern, std::string_view(piece.Literal).substr(start, i - start));
      if (i < piece.Literal.size()) pattern += '/';
      start = i + 1;
    }
  }
  if (!anyField) return;
  settings.ShortDatePattern = pattern;
  settings.DateSeparator = separator;
}

void ReadTimeFormat(std::string_view timeFormat, std::string_view timeFormatAmPm, TLocaleSettings& settings) {
  const std::vector<TFormatPiece> pieces = SplitFormat(timeFormat, timeFormatAmPm);
  bool markerSeen = false;
  for (const TFormatPiece& piece : pieces) {
    if (!piece.IsConversion) continue;
    const char c = piece.Conversion;
    if (c == 'p' || c == 'P') markerSeen = true;
    if (c != 'H' && c != 'I' && c != 'k' && c != 'l') continue;
    settings.TwentyFourHour = c == 'H' || c == 'k';
    const bool paddedByDefault = c == 'H' || c == 'I';
    settings.HourLeadingZero = paddedByDefault ? piece.Flag != '-' && piece.Flag != '_' : piece.Flag == '0';
    settings.MarkerFirst = markerSeen;
    break;
  }
  settings.TimeSeparator = FirstSeparator(pieces, IsTimeField, settings.TimeSeparator);
}

}  // namespace

std::string FormatStartTime(const TDateTime& when, const TLocaleSettings& locale) {
  std::string text;
  AppendDate(text, when, locale);
  if (when.Hour != 0 || when.Minute != 0 || when.Second != 0) {
    text += ' ';
    AppendTime(text, when, locale);
  }
  return text;
}

TLocaleSettings LocaleFromPosixFormats(std::string_view dateFormat, std::string_view timeFormat,
                                       std::string_view timeFormatAmPm, std::string_view am,
                                       std::string_view pm) {
  TLocaleSettings settings;
  ReadDateFormat(dateFormat, settings);
  ReadTimeFormat(timeFormat, timeFormatAmPm, settings);
  if (!am.empty()) settings.AmMarker = am;
  if (!pm.empty()) settings.PmMarker = pm;
  return settings;
}

}  // namespace vantrim::platform
