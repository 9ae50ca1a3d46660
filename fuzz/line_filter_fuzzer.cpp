// libFuzzer target for the pieces of the line filter: the blank test, the
// containment test, trimming and the case change. The first input byte holds
// the settings (bit 0 /L, bit 1 /T, bit 2 /Tabs, bit 3 /M, bits 4 and 5 the
// case change, bits 6 and 7 the code page: C, Latin-1, Shift-JIS or UTF-8),
// the second the length of the match text, which follows; the rest is the
// line. Each piece is checked against a plain reference of its rules; in the C
// locale the containment reference folds the letters itself, in the others it
// takes the platform's upper-casing and checks where an occurrence may begin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "U_ProcessAFile.h"
#include "fuzz_support.h"
#include "match_text.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace {

namespace F = vantrim::U_ProcessAFile;
namespace platform = vantrim::platform;
using vantrim::fuzz::Check;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Makes the code page of the locale numbered choice the one in use, keeping
// the one selected last when it is the same; a missing locale gives C. True
// for the C locale.
bool SelectCodePage(unsigned choice) {
  static constexpr const char* kLocales[] = {"C", "en_US.ISO-8859-1", "ja_JP.SJIS", "C.UTF-8"};
  static int selected = -1;
  if (selected != static_cast<int>(choice)) {
    try {
      platform::SelectCodePageLocale(kLocales[choice]);
      selected = static_cast<int>(choice);
    } catch (const vantrim::EInOutError&) {
      platform::SelectCodePageLocale("C");
      selected = 0;
    }
  }
  return selected == 0;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return upper;
}

// Whether an occurrence of the match text may begin at position at of text,
// the line (up to its first NUL) as searched: not on the second byte of a
// double-byte character of the line, whose run of lead bytes before it then
// has an odd length, nor inside a UTF-8 character.
bool MayBeginAt(std::string_view line, std::string_view text, std::size_t at) {
  const platform::TCodePage& page = platform::UserCodePage();
  if (page.Charset == platform::TCharset::csUtf8) return (Byte(text[at]) & 0xC0) != 0x80;
  if (page.Charset != platform::TCharset::csDoubleByte) return true;
  std::size_t leads = 0;
  while (leads < at && page.Lead[Byte(line[at - leads - 1])]) ++leads;
  return leads % 2 == 0;
}

// The containment test, naively: every position of the line up to its first
// NUL is tried.
bool ReferenceContains(std::string_view line, bool cLocale) {
  line = line.substr(0, line.find('\0'));
  std::string text(line);
  std::string pattern = F::MatchText;
  if (!F::MatchCase) {
    if (cLocale) {
      text = AsciiUpper(line);
      pattern = AsciiUpper(F::MatchText);
    } else {
      platform::UpperCaseText(line, text);
      platform::UpperCaseText(F::MatchText, pattern);
    }
  }
  if (pattern.empty()) return false;
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at)
    if (text.compare(at, pattern.size(), pattern) == 0 && MayBeginAt(line, text, at)) return true;
  return false;
}

bool Removable(char c) { return F::TabsAsSpaces ? Byte(c) <= 32 : c == ' '; }

bool AllRemovable(std::string_view bytes) {
  for (char c : bytes)
    if (!Removable(c)) return false;
  return true;
}

// Trimming takes off removable bytes only, only at the ends it is asked to,
// and stops at the first byte it may not remove.
void CheckTrim(std::string_view line, std::string_view trimmed) {
  Check(trimmed.size() <= line.size(), "trimming only shortens");
  bool found = false;
  const std::size_t lastBegin = F::RemoveLeading ? line.size() - trimmed.size() : 0;
  for (std::size_t begin = 0; begin <= lastBegin && !found; ++begin) {
    if (begin > 0 && !Removable(line[begin - 1])) break;
    const std::size_t end = begin + trimmed.size();
    found = line.substr(begin, trimmed.size()) == trimmed &&
            (end == line.size() || (F::RemoveTrailing && AllRemovable(line.substr(end))));
  }
  Check(found, "trimming removes only removable bytes at the ends asked for");
  if (!trimmed.empty()) {
    Check(!F::RemoveLeading || !Removable(trimmed.front()), "the start is trimmed up to a byte it keeps");
    Check(!F::RemoveTrailing || !Removable(trimmed.back()), "the end is trimmed up to a byte it keeps");
  }
}

void CheckCaseChange(std::string_view line, std::string_view changed) {
  Check(changed.size() == line.size(), "the case change keeps the length");
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (F::CaseChange == F::ccUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (F::CaseChange == F::ccLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    Check(changed[i] == c, "the case change maps the ASCII letters alone");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned settings = data[0];
  F::RemoveLeading = (settings & 1) != 0;
  F::RemoveTrailing = (settings & 2) != 0;
  F::TabsAsSpaces = (settings & 4) != 0;
  F::MatchCase = (settings & 8) != 0;
  static constexpr F::TCaseChange kCaseChanges[] = {F::ccNone, F::ccUpper, F::ccLower, F::ccNone};
  F::CaseChange = kCaseChanges[(settings >> 4) & 3];
  const bool cLocale = SelectCodePage(settings >> 6);

  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t matchSize = data[1] < rest.size() ? data[1] : rest.size();
  F::MatchText.assign(rest.substr(0, matchSize));
  const std::string line(rest.substr(matchSize));

  bool blank = true;
  for (char c : line) blank = blank && Byte(c) <= 32;
  Check(F::IsBlank(line) == blank, "a line is blank when no byte is above 32");

  Check(F::TMatcher().Contains(line) == ReferenceContains(line, cLocale),
        "the containment test agrees with the naive search");

  CheckTrim(line, F::TTrimming().Kept(line));

  std::string changed = line;
  const bool anyChanged = F::ApplyCaseChange(changed);
  CheckCaseChange(line, changed);
  Check(anyChanged == (changed != line), "the case change says whether it changed a byte");
  return 0;
}
