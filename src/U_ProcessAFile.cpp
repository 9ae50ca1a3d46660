#include "U_ProcessAFile.h"

#include <cstring>
#include <optional>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace vantrim::U_ProcessAFile {

bool RemoveBlankLines = false;
bool RemoveLeading = false;
bool RemoveTrailing = false;
bool TabsAsSpaces = false;
bool DeleteContaining = false;
bool KeepContaining = false;
bool MatchCase = false;
std::string MatchText;
TCaseChange CaseChange = ccNone;

std::int32_t RecordsIn = 0;
std::int32_t RecordsOut = 0;
std::int32_t RecordsChanged = 0;
std::int32_t RecordsDeleted = 0;

std::int64_t InputMarkOffset = -1;

namespace {

// Counters wrap around like the system's 32-bit integers instead of
// overflowing on a file of more than 2^31 lines.
void Count(std::int32_t& counter) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
}

bool IsTrimmable(unsigned char c) { return TabsAsSpaces ? c <= 32 : c == ' '; }

// The part of line that trimming under the current settings keeps.
std::string_view TrimmedView(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  if (RemoveLeading) {
    while (begin < end && IsTrimmable(static_cast<unsigned char>(line[begin]))) ++begin;
  }
  if (RemoveTrailing) {
    while (end > begin && IsTrimmable(static_cast<unsigned char>(line[end - 1]))) --end;
  }
  return line.substr(begin, end - begin);
}

// How often a byte turns up in ordinary text, roughly: the space most, then the
// lower-case letters by their frequency in English, capitals (in a folded copy
// as often as their small letters), digits, and everything else least.
int Commonness(unsigned char c, bool folded) {
  constexpr std::string_view kByFrequency = "etaoinsrhldcumfpgwybvkxjqz";
  if (folded && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  if (c == ' ') return 100;
  if (c >= 'a' && c <= 'z') return 60 - static_cast<int>(kByFrequency.find(static_cast<char>(c)));
  if (c >= 'A' && c <= 'Z') return 20;
  if (c >= '0' && c <= '9') return 15;
  return 10;
}

// The position in pattern of its least common byte.
std::size_t RarestByteAt(std::string_view pattern, bool folded) {
  std::size_t at = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    if (Commonness(static_cast<unsigned char>(pattern[i]), folded) <
        Commonness(static_cast<unsigned char>(pattern[at]), folded)) {
      at = i;
    }
  }
  return at;
}

// The containment test of /C: and /K:, prepared once for MatchText, MatchCase
// and the user's code page as they stand when it is made. Holds the upper-cased
// copy of each line it tests, so testing allocates only while lines grow.
class TMatcher {
 public:
  TMatcher();
  TMatcher(const TMatcher&) = delete;
  TMatcher& operator=(const TMatcher&) = delete;

  // True when line, up to its first NUL, contains the match text.
  bool Contains(std::string_view line);

 private:
  // The first occurrence of the pattern that begins in [from, end), or end.
  // memchr looks for the pattern's least common byte, so it stops seldom.
  const char* Find(const char* from, const char* end) const;
  // True when the occurrence at hit begins on the second byte of a double-byte
  // character. Cursor is a character start at or before hit, carried forward.
  bool OnSecondByte(const char* text, const char* hit, std::size_t& cursor) const;

  const platform::TCodePage& CodePage;
  bool Fold;
  std::string Pattern;  // the match text, upper-cased unless case counts
  bool NeverContained;
  std::size_t RareAt;  // position of the pattern's least common byte
  std::string Folded;  // the upper-cased line
};

std::string FoldedPattern(bool fold) {
  if (!fold) return MatchText;
  std::string upper;
  platform::UpperCaseText(MatchText, upper);
  return upper;
}

TMatcher::TMatcher()
    : CodePage(platform::UserCodePage()),
      Fold(!MatchCase),
      Pattern(FoldedPattern(Fold)),
      // In UTF-8 an occurrence may not begin on a continuation byte; every
      // occurrence begins with the pattern's first byte, so a pattern that
      // starts with one never counts.
      NeverContained(Pattern.empty() || (CodePage.Charset == platform::TCharset::csUtf8 &&
                                         (static_cast<unsigned char>(Pattern[0]) & 0xC0) == 0x80)),
      RareAt(RarestByteAt(Pattern, Fold)) {}

const char* TMatcher::Find(const char* from, const char* end) const {
  const std::size_t size = Pattern.size();
  if (static_cast<std::size_t>(end - from) < size) return end;
  const char rare = Pattern[RareAt];
  const char* scan = from + RareAt;
  const char* const last = end - size + RareAt;  // where the rare byte of a last occurrence stands
  while (scan <= last) {
    const void* hit = std::memchr(scan, rare, static_cast<std::size_t>(last - scan) + 1);
    if (hit == nullptr) return end;
    const char* start = static_cast<const char*>(hit) - RareAt;
    if (std::memcmp(start, Pattern.data(), size) == 0) return start;
    scan = static_cast<const char*>(hit) + 1;
  }
  return end;
}

bool TMatcher::OnSecondByte(const char* text, const char* hit, std::size_t& cursor) const {
  // Walking character by character from a known start gives the same answer
  // as the parity of the run of lead bytes before hit, in one pass per line.
  std::size_t at = static_cast<std::size_t>(hit - text);
  while (cursor < at) cursor += CodePage.Lead[static_cast<unsigned char>(text[cursor])] ? 2 : 1;
  return cursor != at;
}

bool TMatcher::Contains(std::string_view line) {
  if (NeverContained) return false;
  if (const void* nul = std::memchr(line.data(), 0, line.size())) {
    line = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
  }
  if (Fold) {
    platform::UpperCaseText(line, Folded);
    line = Folded;
  }
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (CodePage.Charset != platform::TCharset::csDoubleByte) return Find(begin, end) != end;
  std::size_t cursor = 0;
  for (const char* from = begin;;) {
    const char* hit = Find(from, end);
    if (hit == end) return false;
    if (!OnSecondByte(begin, hit, cursor)) return true;
    from = hit + 1;
  }
}

}  // namespace

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

bool ContainsMatchText(std::string_view line) { return TMatcher().Contains(line); }

void TrimLine(std::string& line) {
  std::string_view kept = TrimmedView(line);
  std::size_t begin = static_cast<std::size_t>(kept.data() - line.data());
  line.erase(begin + kept.size());
  line.erase(0, begin);
}

void ApplyCaseChange(std::string& line) {
  if (CaseChange == ccNone) return;
  const unsigned char first = CaseChange == ccUpper ? 'a' : 'A';
  for (char& c : line) {
    auto u = static_cast<unsigned char>(c);
    // Without a branch the loop is vectorised.
    c = static_cast<char>(u ^ (static_cast<unsigned char>(u - first) < 26 ? 0x20 : 0));
  }
}

void ProcessAFile(const std::string& inputPath, const std::string& outputPath,
                  const std::string& deletedPath) {
  // The destructors release whatever is still open when a failure leaves the
  // call; the deleted-lines file is then left where it is.
  TTextLineFile input;
  TTextLineFile output;
  TTextLineFile deleted;
  input.OpenInput(inputPath);
  output.CreateOutput(outputPath);
  deleted.CreateOutput(deletedPath);

  RecordsIn = 0;
  RecordsOut = 0;
  RecordsChanged = 0;
  RecordsDeleted = 0;
  InputMarkOffset = -1;

  std::optional<TMatcher> matcher;
  if (DeleteContaining || KeepContaining) matcher.emplace();
  std::string working;
  while (!input.AtEndOfInput()) {
    // Valid until the next reading call; the line as read, which no step changes.
    const std::string_view line = input.ReadLine();
    Count(RecordsIn);
    bool drop = RemoveBlankLines && IsBlank(line);
    if (!drop) {
      if (DeleteContaining) {
        drop = matcher->Contains(line);
      } else if (KeepContaining) {
        drop = !matcher->Contains(line);
      }
    }
    if (drop) {
      deleted.PutLine(line);
      Count(RecordsDeleted);
      continue;
    }
    std::string_view kept = TrimmedView(line);
    // Trimming only shortens the line, so without a case change the length
    // alone tells whether it changed.
    bool changed = kept.size() != line.size();
    if (CaseChange != ccNone) {
      working.assign(kept);
      ApplyCaseChange(working);
      kept = working;
      changed = changed || kept != line;
    }
    output.PutLine(kept);
    if (changed) Count(RecordsChanged);
    Count(RecordsOut);
  }
  InputMarkOffset = input.EndMarkOffset();

  input.CloseFile();
  output.CloseFile();
  deleted.CloseFile();
  if (RecordsDeleted == 0) {
    try {
      platform::DeleteFile(deletedPath);
    } catch (const EInOutError&) {
      // An empty deleted-lines file left behind harms nothing, and the file
      // itself has been filtered completely, so the outcome is not reported.
    }
  }
}

}  // namespace vantrim::U_ProcessAFile
