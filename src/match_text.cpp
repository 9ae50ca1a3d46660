#include "match_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "U_ProcessAFile.h"
#include "byte_scan.h"
#include "platform/platform.h"

namespace vantrim::U_ProcessAFile {

namespace {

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

std::string FoldedPattern(bool fold) {
  if (!fold) return MatchText;
  std::string upper;
  platform::UpperCaseText(MatchText, upper);
  return upper;
}

}  // namespace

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

}  // namespace vantrim::U_ProcessAFile
