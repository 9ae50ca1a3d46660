#include "U_ProcessAFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "byte_scan.h"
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

std::int64_t RecordsIn = 0;
std::int64_t RecordsOut = 0;
std::int64_t RecordsChanged = 0;
std::int64_t RecordsDeleted = 0;
TRecordCounters RecordsStart;

std::int64_t InputMarkOffset = -1;

namespace {

// Trimming under the settings as they stand when it is made.
struct TTrimming {
  bool Leading = RemoveLeading;
  bool Trailing = RemoveTrailing;
  bool AllBlanks = TabsAsSpaces;

  bool IsTrimmable(unsigned char c) const { return AllBlanks ? c <= 32 : c == ' '; }

  // The part of line that trimming keeps.
  std::string_view Kept(std::string_view line) const {
    std::size_t begin = 0;
    std::size_t end = line.size();
    if (Leading) {
      while (begin < end && IsTrimmable(static_cast<unsigned char>(line[begin]))) ++begin;
    }
    if (Trailing) {
      while (end > begin && IsTrimmable(static_cast<unsigned char>(line[end - 1]))) --end;
    }
    return line.substr(begin, end - begin);
  }
};

// The case change of a long line is made and written a piece at a time, so
// the line is never held twice.
constexpr std::size_t kCasePiece = 64 * 1024;

// Writes kept with the case change; true when that changed a byte. working
// holds the changed piece.
bool PutCaseChanged(TTextLineFile& output, std::string_view kept, std::string& working) {
  bool changed = false;
  while (kept.size() > kCasePiece) {
    working.assign(kept.substr(0, kCasePiece));
    changed = ApplyCaseChange(working) || changed;
    output.PutText(working);
    kept.remove_prefix(kCasePiece);
  }
  working.assign(kept);
  changed = ApplyCaseChange(working) || changed;
  output.PutLine(working);
  return changed;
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

// True when no byte of text is above 127; eight bytes at a time.
bool IsAscii(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text.data() + i, 8);
    high |= bytes;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & kHigh) == 0;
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
  // Contains by looking for the bytes in ScanBytes 64 bytes at a time in the
  // line itself, with no upper-cased copy.
  bool ContainsByScan(std::string_view line) const;
  // Whether the occurrence that has its least common byte at h in text, of
  // size bytes, is one: 1 when it is, 0 when not, -1 when no occurrence can
  // follow (a NUL at h, or no room left).
  int ScanHit(const char* text, std::size_t size, std::size_t h) const;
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
  // Where an occurrence may start on any byte and each byte's upper case is a
  // byte of its own (a single-byte code page, or case counts outside a
  // double-byte one): the bytes that map to the least common byte, and NUL.
  bool Scans = false;
  bool AsciiLinesOnly = false;  // UTF-8: the scan serves lines of ASCII alone
  std::array<char, 4> ScanBytes{};
  std::array<unsigned char, 256> Map{};  // the upper case of each byte, or the byte itself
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
      RareAt(RarestByteAt(Pattern, Fold)) {
  // The line ends at its first NUL for the test, so a pattern that holds one is
  // contained nowhere.
  if (Pattern.find('\0') != std::string::npos) NeverContained = true;
  if (NeverContained || CodePage.Charset == platform::TCharset::csDoubleByte) return;
  for (int b = 0; b < 256; ++b) Map[b] = Fold ? CodePage.Upper[b] : static_cast<unsigned char>(b);
  if (Fold && CodePage.Charset == platform::TCharset::csUtf8) {
    // Upper-cased UTF-8 is one byte for one byte only in a line of ASCII whose
    // letters all have an ASCII upper case, and such a line holds only an
    // ASCII pattern.
    if (!IsAscii(Pattern)) return;
    std::string upper;
    for (int b = 0; b < 128; ++b) {
      platform::UpperCaseText(std::string(1, static_cast<char>(b)), upper);
      if (upper.size() != 1 || static_cast<unsigned char>(upper[0]) >= 128) return;
      Map[b] = static_cast<unsigned char>(upper[0]);
    }
    AsciiLinesOnly = true;
  }
  if (Map[0] != 0) return;
  std::size_t count = 1;  // ScanBytes[0] is NUL
  for (int b = 1; b < 256; ++b) {
    if (Map[b] != static_cast<unsigned char>(Pattern[RareAt])) continue;
    if (count == ScanBytes.size()) return;  // too many to look for at once
    ScanBytes[count++] = static_cast<char>(b);
  }
  for (std::size_t k = count; k < ScanBytes.size(); ++k) ScanBytes[k] = ScanBytes[1];
  Scans = true;
}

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

int TMatcher::ScanHit(const char* text, std::size_t size, std::size_t h) const {
  if (text[h] == '\0') return -1;
  if (h < RareAt) return 0;
  const std::size_t start = h - RareAt;
  if (size - start < Pattern.size()) return -1;
  // A NUL inside the stretch fails the comparison, since the pattern holds none.
  for (std::size_t k = 0; k < Pattern.size(); ++k) {
    if (Map[static_cast<unsigned char>(text[start + k])] != static_cast<unsigned char>(Pattern[k])) return 0;
  }
  return 1;
}

bool TMatcher::ContainsByScan(std::string_view line) const {
  const char* text = line.data();
  const std::size_t size = line.size();
  // Hits come in order, so the first NUL is met before anything after it.
  auto firstOutcome = [&](std::uint64_t bits, std::size_t base) {
    for (; bits != 0; bits &= bits - 1) {
      if (int outcome = ScanHit(text, size, base + static_cast<std::size_t>(std::countr_zero(bits))))
        return outcome;
    }
    return 0;
  };
  std::size_t from = 0;
  for (; size - from >= kScanWindow; from += kScanWindow) {
    if (int outcome = firstOutcome(WindowBits(text + from, ScanBytes), from)) return outcome > 0;
  }
  const std::size_t rest = size - from;
  if (rest == 0) return false;
  std::uint64_t bits;
  if (size >= kScanWindow) {
    // The last window of the line, without the part already scanned.
    bits = WindowBits(text + size - kScanWindow, ScanBytes) >> (kScanWindow - rest);
  } else {
    char window[kScanWindow] = {};
    std::memcpy(window, text, size);
    bits = WindowBits(window, ScanBytes) & ((std::uint64_t{1} << size) - 1);
  }
  return firstOutcome(bits, from) > 0;
}

bool TMatcher::Contains(std::string_view line) {
  if (NeverContained) return false;
  if (Scans && (!AsciiLinesOnly || IsAscii(line))) return ContainsByScan(line);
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
  // Eight bytes at a time: a byte is above 32 when its low seven bits plus 95
  // reach 128 or its high bit is set. A line usually shows a byte above 32
  // among its first eight, so the test takes one well-predicted branch.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kAdd95 = 0x5F5F5F5F5F5F5F5Full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, line.data() + i, 8);
    if ((((bytes & kLow7) + kAdd95) | bytes) & kHigh) return false;
  }
  for (; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) > 32) return false;
  }
  return true;
}

bool ContainsMatchText(std::string_view line) { return TMatcher().Contains(line); }

void TrimLine(std::string& line) {
  std::string_view kept = TTrimming().Kept(line);
  std::size_t begin = static_cast<std::size_t>(kept.data() - line.data());
  line.erase(begin + kept.size());
  line.erase(0, begin);
}

bool ApplyCaseChange(std::string& line) {
  if (CaseChange == ccNone) return false;
  const unsigned char first = CaseChange == ccUpper ? 'a' : 'A';
  unsigned char flipped = 0;
  for (char& c : line) {
    auto u = static_cast<unsigned char>(c);
    // Without a branch the loop is vectorised.
    auto flip = static_cast<unsigned char>(static_cast<unsigned char>(u - first) < 26 ? 0x20 : 0);
    c = static_cast<char>(u ^ flip);
    flipped |= flip;
  }
  return flipped != 0;
}

// True when the case change would change a byte of text.
bool WouldChangeCase(std::string_view text) {
  if (CaseChange == ccNone) return false;
  const unsigned char first = CaseChange == ccUpper ? 'a' : 'A';
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(static_cast<unsigned char>(c - first) < 26);
  return any != 0;
}

// The output dropped the start of the filtered text while every line was kept
// unchanged: those bytes are each line as read and CR LF, so they are read
// again from the start of the input and stored ahead of the rest.
void RestoreDroppedStart(TTextLineFile& input, TTextLineFile& output) {
  output.DropWhileUnmade(false);
  std::uint64_t left = output.DroppedBytes();
  if (left == 0) return;
  platform::TFileHandle& file = input.Handle();
  const std::uint64_t resume = platform::FilePosition(file);
  TTextLineFile again;
  again.OpenInput(platform::DuplicateFile(file), "");
  platform::SeekFile(again.Handle(), 0);
  std::string block;
  constexpr std::size_t kBlock = TTextLineFile::kDefaultBufferSize;
  while (left > 0 && !again.AtEndOfInput()) {
    const std::string_view line = again.ReadLine();
    block.append(line.substr(0, std::min<std::uint64_t>(left, line.size())));
    left -= std::min<std::uint64_t>(left, line.size());
    block.append("\r\n", std::min<std::uint64_t>(left, 2));
    left -= std::min<std::uint64_t>(left, 2);
    if (block.size() >= kBlock) {
      output.StoreAhead(block);
      block.clear();
    }
  }
  output.StoreAhead(block);
  again.Discard();
  platform::SeekFile(file, resume);
}

void FilterLines(TTextLineFile& input, TTextLineFile& output, TTextLineFile& deleted,
                 TRecordCounters& counters) {
  counters = RecordsStart;
  counters.InputMarkOffset = -1;
  // The settings do not change during the run; as locals they need no reloading
  // after every call into the files.
  const bool removeBlank = RemoveBlankLines;
  const bool deleteContaining = DeleteContaining;
  const bool keepContaining = KeepContaining;
  const bool caseChange = CaseChange != ccNone;
  const TTrimming trimming;
  std::optional<TMatcher> matcher;
  if (deleteContaining || keepContaining) matcher.emplace();
  std::string working;
  // While nothing is dropped or changed, an output that may drop its start
  // has stored nothing: the file may turn out to need no new text at all.
  bool clean = output.DropsWhileUnmade();
  while (!input.AtEndOfInput()) {
    // Valid until the next reading call; the line as read, which no step changes.
    const std::string_view line = input.ReadLine();
    ++counters.RecordsIn;
    bool drop = removeBlank && IsBlank(line);
    if (!drop) {
      if (deleteContaining) {
        drop = matcher->Contains(line);
      } else if (keepContaining) {
        drop = !matcher->Contains(line);
      }
    }
    // A dropped line is never trimmed. Trimming only shortens the line and the
    // case change keeps its length, so the line changed when it got shorter
    // or the case change changed a byte.
    const std::string_view kept = drop ? line : trimming.Kept(line);
    bool changed = kept.size() != line.size();
    if (clean && (drop || changed || (caseChange && WouldChangeCase(kept)))) {
      clean = false;
      RestoreDroppedStart(input, output);
    }
    if (drop) {
      deleted.PutLine(line);
      ++counters.RecordsDeleted;
      continue;
    }
    if (caseChange) {
      changed = PutCaseChanged(output, kept, working) || changed;
    } else {
      output.PutLine(kept);
    }
    if (changed) ++counters.RecordsChanged;
    ++counters.RecordsOut;
  }
  counters.InputMarkOffset = input.EndMarkOffset();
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

  TRecordCounters counters;
  struct TPublish {
    // The module's counters show what was counted, also when a failure ends
    // the filtering.
    TRecordCounters& From;
    ~TPublish() {
      RecordsIn = From.RecordsIn;
      RecordsOut = From.RecordsOut;
      RecordsChanged = From.RecordsChanged;
      RecordsDeleted = From.RecordsDeleted;
    }
  };
  {
    TPublish publish{counters};
    FilterLines(input, output, deleted, counters);
    InputMarkOffset = counters.InputMarkOffset;
  }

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
