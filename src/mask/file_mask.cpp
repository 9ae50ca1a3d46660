// The file-mask grammar of /F: and the test of a name against a mask.
//
// The parsed mask is never stored as a list: an element is decoded from the
// mask text each time it is needed, so a test allocates nothing and no mask is
// too long. The whole mask is first checked once, so a malformed mask fails
// whatever the name.
#include "mask/file_mask.h"

#include <bitset>
#include <cstddef>

namespace vantrim {
namespace {

// The most elements of one mask that may carry the skip mark.
constexpr int MaxSkipMarks = 30;

enum class TElementKind { ekLiteral, ekAnyChar, ekSet, ekEnd };

// One element of a parsed mask, and where the next element begins in the mask.
struct TMaskElement {
  TElementKind kind = TElementKind::ekEnd;
  bool skip = false;
  unsigned char literal = 0;  // ekLiteral: the upper-cased byte
  bool negated = false;       // ekSet
  std::bitset<256> members;   // ekSet: one flag per byte value
  std::size_t next = 0;       // offset in the mask just after this element
};

// The byte with only a to z turned into A to Z.
unsigned char UpCase(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The byte at offset i, as an unsigned value.
unsigned char ByteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// The flags of the byte values low to high, both included (low <= high).
std::bitset<256> RangeFlags(unsigned low, unsigned high) {
  std::bitset<256> flags;
  flags.set();
  flags >>= 255 - (high - low);
  flags <<= low;
  return flags;
}

// Reads the members of the set whose first member byte is at mask[at] (after
// "[" and any "!") into element.members; returns the offset just after the "]"
// that closes it. Throws EMaskException for an empty or unclosed set, or a "-"
// before any single member.
std::size_t ReadSetMembers(std::string_view mask, std::size_t at, TMaskElement& element) {
  int last = -1;  // the last single member; none yet
  while (at < mask.size()) {
    const unsigned char c = ByteAt(mask, at);
    if (c == ']') {
      if (last < 0) throw EMaskException();
      return at + 1;
    }
    if (c == '-') {
      if (last < 0 || at + 1 == mask.size()) throw EMaskException();
      // The byte after "-" is taken whatever it is, so a "]" there ends the
      // range rather than the set; the last single member stays as it was.
      const unsigned high = UpCase(ByteAt(mask, at + 1));
      if (high >= static_cast<unsigned>(last))
        element.members |= RangeFlags(static_cast<unsigned>(last), high);
      at += 2;
      continue;
    }
    last = UpCase(c);
    element.members.set(static_cast<std::size_t>(last));
    ++at;
  }
  throw EMaskException();
}

// Decodes the element that begins at mask[at], with the "*" and "?" bytes
// before it that make or leave its skip mark. Throws EMaskException for a
// malformed set.
TMaskElement ReadElement(std::string_view mask, std::size_t at) {
  TMaskElement element;
  for (; at < mask.size(); ++at) {
    const unsigned char c = ByteAt(mask, at);
    if (c == '*') {
      element.skip = true;
    } else if (c != '?' || !element.skip) {
      break;  // a "?" while a skip is pending adds nothing
    }
  }
  if (at == mask.size()) {
    element.kind = TElementKind::ekEnd;
    element.next = at;
    return element;
  }
  const unsigned char c = ByteAt(mask, at);
  if (c == '?') {
    element.kind = TElementKind::ekAnyChar;
    element.next = at + 1;
  } else if (c == '[') {
    element.kind = TElementKind::ekSet;
    ++at;
    if (at < mask.size() && mask[at] == '!') {
      element.negated = true;
      ++at;
    }
    element.next = ReadSetMembers(mask, at, element);
  } else {
    element.kind = TElementKind::ekLiteral;
    element.literal = UpCase(c);
    element.next = at + 1;
  }
  return element;
}

// Parses the whole mask once; throws EMaskException when it is malformed.
void CheckMask(std::string_view mask) {
  int skipMarks = 0;
  for (std::size_t at = 0;;) {
    const TMaskElement element = ReadElement(mask, at);
    if (element.skip && ++skipMarks > MaxSkipMarks) throw EMaskException();
    if (element.kind == TElementKind::ekEnd) return;
    at = element.next;
  }
}

// True when element matches the name at pos. At the end of the name only the
// end element matches: there is no character for any other element to take.
bool MatchesAt(const TMaskElement& element, std::string_view name, std::size_t pos) {
  if (pos == name.size()) return element.kind == TElementKind::ekEnd;
  const unsigned char c = UpCase(ByteAt(name, pos));
  switch (element.kind) {
    case TElementKind::ekLiteral: return c == element.literal;
    case TElementKind::ekAnyChar: return true;
    case TElementKind::ekSet: return element.members.test(c) != element.negated;
    case TElementKind::ekEnd: return false;
  }
  return false;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  CheckMask(mask);
  // Only the retry point of the skip-marked element met last is kept. Every
  // other element consumes exactly one character, so a later placement of an
  // earlier skip element can only bring the one met last to the same start or
  // a later one, from which the rest of the mask has no more ways to match:
  // going back further gives no new answer, only exponential time.
  std::size_t at = 0;
  std::size_t pos = 0;
  bool canRetry = false;
  std::size_t retryAt = 0;
  std::size_t retryPos = 0;
  for (;;) {
    const TMaskElement element = ReadElement(mask, at);
    if (element.skip) {
      while (pos < name.size() && !MatchesAt(element, name, pos)) ++pos;
      canRetry = pos < name.size();
      retryAt = at;
      retryPos = pos + 1;
    }
    if (MatchesAt(element, name, pos)) {
      if (element.kind == TElementKind::ekEnd) return true;
      ++pos;
      at = element.next;
    } else if (canRetry) {
      at = retryAt;
      pos = retryPos;
      canRetry = false;
    } else {
      return false;
    }
  }
}

}  // namespace vantrim
