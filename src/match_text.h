// The line filter's text matcher: the containment test of /C: and /K:.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrim::platform {
struct TCodePage;
}

namespace vantrim::U_ProcessAFile {

// The containment test of /C: and /K:, prepared once for MatchText, MatchCase
// and the user's code page as they stand when it is made. Holds the upper-cased
// copy of each line it tests, so testing allocates only while lines grow.
class TMatcher {
 public:
  // Reads MatchText, MatchCase and the user's code page once, here.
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

  const platform::TCodePage& CodePage;  // the user's, as it stood when made
  bool Fold;                            // case does not count: lines are upper-cased
  std::string Pattern;                  // the match text, upper-cased unless case counts
  bool NeverContained;                  // no line can contain the pattern
  std::size_t RareAt;                   // position of the pattern's least common byte
  std::string Folded;                   // the upper-cased line
  // Where an occurrence may start on any byte and each byte's upper case is a
  // byte of its own (a single-byte code page, or case counts outside a
  // double-byte one): the bytes that map to the least common byte, and NUL.
  bool Scans = false;
  bool AsciiLinesOnly = false;  // UTF-8: the scan serves lines of ASCII alone
  std::array<char, 4> ScanBytes{};
  std::array<unsigned char, 256> Map{};  // the upper case of each byte, or the byte itself
};

}  // namespace vantrim::U_ProcessAFile
