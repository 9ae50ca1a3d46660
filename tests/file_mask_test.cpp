#include "mask/file_mask.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantrim {
namespace {

enum class TOutcome { ouNoMatch, ouMatch, ouMalformed };

std::ostream& operator<<(std::ostream& out, TOutcome outcome) {
  switch (outcome) {
    case TOutcome::ouNoMatch: return out << "no match";
    case TOutcome::ouMatch: return out << "match";
    case TOutcome::ouMalformed: return out << "malformed";
  }
  return out;
}

// The mask test folded into one of three outcomes.
TOutcome Outcome(std::string_view name, std::string_view mask) {
  try {
    return MatchesMask(name, mask) ? TOutcome::ouMatch : TOutcome::ouNoMatch;
  } catch (const EMaskException&) {
    return TOutcome::ouMalformed;
  }
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A reference that follows the grammar and the retry rule word for word: a
// list of elements with a 256-flag table per set, and every retry point kept.
// Exponential in the number of skip marks, so only for small cases.
struct TRefElement {
  enum TKind { rkLiteral, rkAnyChar, rkSet, rkEnd } kind = rkEnd;
  bool skip = false;
  unsigned char literal = 0;
  bool negated = false;
  std::array<bool, 256> flags{};
};

unsigned char RefUpCase(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The elements of mask; nullopt when it is malformed.
std::optional<std::vector<TRefElement>> RefParse(std::string_view mask) {
  std::vector<TRefElement> elements;
  bool pending = false;
  const auto add = [&](TRefElement element) {
    element.skip = pending;
    pending = false;
    elements.push_back(element);
  };
  std::size_t i = 0;
  while (i < mask.size()) {
    const unsigned char c = mask[i++];
    TRefElement element;
    if (c == '*') {
      pending = true;
    } else if (c == '?') {
      if (pending) continue;
      element.kind = TRefElement::rkAnyChar;
      elements.push_back(element);
    } else if (c == '[') {
      element.kind = TRefElement::rkSet;
      if (i < mask.size() && mask[i] == '!') {
        element.negated = true;
        ++i;
      }
      int last = -1;
      bool closed = false;
      bool any = false;
      while (i < mask.size() && !closed) {
        const unsigned char m = mask[i++];
        if (m == ']') {
          closed = true;
        } else if (m == '-') {
          if (last < 0 || i == mask.size()) return std::nullopt;
          const int high = RefUpCase(static_cast<unsigned char>(mask[i++]));
          for (int b = last; b <= high; ++b) element.flags[b] = true;
        } else {
          last = RefUpCase(m);
          element.flags[last] = true;
          any = true;
        }
      }
      if (!closed || !any) return std::nullopt;
      add(element);
    } else {
      element.kind = TRefElement::rkLiteral;
      element.literal = RefUpCase(c);
      add(element);
    }
  }
  add(TRefElement{});
  int marks = 0;
  for (const TRefElement& element : elements) marks += element.skip;
  if (marks > 30) return std::nullopt;
  return elements;
}

bool RefMatchesAt(const TRefElement& element, std::string_view name, std::size_t pos) {
  if (pos == name.size()) return element.kind == TRefElement::rkEnd;
  const unsigned char c = RefUpCase(static_cast<unsigned char>(name[pos]));
  switch (element.kind) {
    case TRefElement::rkLiteral: return c == element.literal;
    case TRefElement::rkAnyChar: return true;
    case TRefElement::rkSet: return element.flags[c] != element.negated;
    case TRefElement::rkEnd: return false;
  }
  return false;
}

TOutcome RefOutcome(std::string_view name, std::string_view mask) {
  const auto elements = RefParse(mask);
  if (!elements) return TOutcome::ouMalformed;
  struct TRetry {
    std::size_t element, pos;
  };
  std::vector<TRetry> retries;
  std::size_t e = 0;
  std::size_t pos = 0;
  for (;;) {
    const TRefElement& element = (*elements)[e];
    if (element.skip) {
      while (pos < name.size() && !RefMatchesAt(element, name, pos)) ++pos;
      if (pos < name.size()) retries.push_back({e, pos + 1});
    }
    if (RefMatchesAt(element, name, pos)) {
      if (element.kind == TRefElement::rkEnd) return TOutcome::ouMatch;
      ++pos;
      ++e;
      continue;
    }
    if (retries.empty()) return TOutcome::ouNoMatch;
    e = retries.back().element;
    pos = retries.back().pos;
    retries.pop_back();
  }
}

TEST(FileMaskTest, GrammarAndExamples) {
  const auto M = TOutcome::ouMatch;
  const auto N = TOutcome::ouNoMatch;
  const auto X = TOutcome::ouMalformed;
  const struct {
    std::string mask, name;
    TOutcome expected;
  } cases[] = {
      // The documented examples.
      {"*.txt", "notes.txt", M},
      {"*.txt", "NOTES.TXT", M},
      {"*.txt", "a.txt.txt", M},
      {"*.txt", "notes.txt.bak", N},
      {"*.*", "notes", N},
      {"*.*", "a.b", M},
      {"*", "anything", M},
      {"data?.csv", "data1.csv", M},
      {"data?.csv", "data.csv", N},
      {"[a-c]*", "apple", M},
      {"[a-c]*", "Banana", M},
      {"[a-c]*", "cherry", M},
      {"[a-c]*", "date", N},
      {"[!0-9]*", "x1", M},
      {"[!0-9]*", "1x", N},
      {"", "a", N},
      {"", "notes.txt", N},
      // Nothing but the end element matches at the end of the name; an empty
      // name (never met in a listing) is matched by the rules as they stand.
      {"a?", "a", N},
      {"a?", "ab", M},
      {"?*", "", N},
      {"[!x]", "", N},
      {"a[!x]", "a", N},
      {"[!x]", "y", M},
      {"", "", M},
      {"*", "", M},
      // Skip marks: runs of "*" act as one, "?" while pending adds nothing,
      // and a retry finds a later placement.
      {"**a***", "xay", M},
      {"*?", "", M},
      {"*?", "a", M},
      {"a*?b", "ab", M},
      {"a*?b", "axb", M},
      {"a*", "a", M},
      {"a*", "ba", N},
      {"*a", "ba", M},
      {"*a", "ab", N},
      {"*ab", "aab", M},
      {"*a?c", "aaxc", M},
      {"*[ab]", "xxb", M},
      {"*a*b*c", "cbacbacb", N},
      {"*a*b*c", "cbacbabc", M},
      // Sets: ranges run from the last single member to the upper-cased next byte.
      {"[a-c-e]", "d", M},
      {"[a-c-e]", "e", M},
      {"[a-c-e]", "f", N},
      {"[a-c-e]", "-", N},
      {"[c-a-e]", "b", N},
      {"[c-a-e]", "d", M},
      {"[c-a]", "c", M},
      {"[c-a]", "b", N},
      {"[c-a]", "a", N},
      {"[a--]", "a", M},
      {"[a--]", "-", N},
      {"[Z-a]", "z", M},
      {"[Z-a]", "[", N},
      {"[a-]]", "]", M},
      {"[a-]]", "\\", M},
      {"[a-]]", "z", M},
      {"[a-]]", "^", N},
      {"[a-]]x", "]x", M},
      {"[a]]", "a]", M},
      {"[!!]", "!", N},
      {"[!!]", "a", M},
      {"[[*?]", "*", M},
      {"[[*?]", "x", N},
      {"[a-z]", "_", N},
      // "]", "!" and "-" outside a set are literals.
      {"]", "]", M},
      {"!", "!", M},
      {"-", "-", M},
      {"a]b!-", "A]B!-", M},
      // Only a to z are folded; bytes above 127 are ordinary and never folded.
      {"abc", "ABC", M},
      {"ABC", "abc", M},
      {"`{", "@[", N},
      {"[[]", "{", N},
      {"@", "`", N},
      {"`{", "`{", M},
      {"\xe4", "\xc4", N},
      {"\xe9", "\xe9", M},
      {"[\xe0-\xff]", "\xf0", M},
      {"[\x80-\xff]", "a", N},
      {"[!\x80-\xff]", "\x7f", M},
      {"*\xff", "ab\xff", M},
      // Malformed masks, whatever the name.
      {"[abc", "a", X},
      {"[", "a", X},
      {"[!", "a", X},
      {"[]", "a", X},
      {"[!]", "a", X},
      {"[]]", "]", X},
      {"[!]]", "a", X},
      {"[a-]", "a", X},
      {"[a-", "a", X},
      {"[-a]", "a", X},
      {"[!-a]", "a", X},
      {"x[abc", "y", X},
      {"[abc", "", X},
      // At most 30 elements with the skip mark; a pending mark at the end
      // marks the end element, and "*?" pairs add none of their own.
      {Repeat("*a", 30), Repeat("a", 30), M},
      {Repeat("*a", 30), "b", N},
      {Repeat("*a", 31), "a", X},
      {Repeat("*a", 30) + "*", "a", X},
      {Repeat("*a", 29) + "*", Repeat("a", 29), M},
      {Repeat("*?", 40), "abc", M},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.name, c.mask), c.expected) << "mask " << c.mask << " name " << c.name;
    EXPECT_EQ(RefOutcome(c.name, c.mask), c.expected) << "reference, mask " << c.mask << " name " << c.name;
  }
}

// Random small masks and names over the bytes the grammar cares about, with a
// fixed seed: the matcher and the literal reference must agree on every one.
TEST(FileMaskTest, AgreesWithLiteralRetryRule) {
  static constexpr std::string_view maskBytes = "aab**?[]!-A";
  static constexpr std::string_view nameBytes = "abAB]!-";
  std::mt19937 random(20240611u);
  const auto draw = [&](std::string_view alphabet, unsigned maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  int malformed = 0;
  int matched = 0;
  constexpr int cases = 200000;
  for (int i = 0; i < cases; ++i) {
    const std::string mask = draw(maskBytes, 10);
    const std::string name = draw(nameBytes, 8);
    const TOutcome expected = RefOutcome(name, mask);
    ASSERT_EQ(Outcome(name, mask), expected) << "mask " << mask << " name " << name;
    malformed += expected == TOutcome::ouMalformed;
    matched += expected == TOutcome::ouMatch;
  }
  // The draw must exercise all three outcomes in quantity to mean anything.
  EXPECT_GT(malformed, cases / 20);
  EXPECT_GT(matched, cases / 20);
  EXPECT_GT(cases - malformed - matched, cases / 20);
}

// Taken literally, the retry rule would try every placement of the skip marks
// here; the test only has to come back.
TEST(FileMaskTest, ManySkipMarksAgainstLongNameReturns) {
  EXPECT_FALSE(MatchesMask(Repeat("a", 200), Repeat("*a", 12) + "b"));
  EXPECT_FALSE(MatchesMask(Repeat("a", 20000), Repeat("*a", 30) + "b"));
  EXPECT_TRUE(MatchesMask(Repeat("a", 20000) + "b", Repeat("*a", 30) + "b"));
}

// Neither masks nor names are limited to a path's length.
TEST(FileMaskTest, LongMasksAndNames) {
  const std::string longName = Repeat("ab", 50000);
  EXPECT_TRUE(MatchesMask(longName, Repeat("AB", 50000)));
  EXPECT_FALSE(MatchesMask(longName, Repeat("AB", 50000) + "?"));
  EXPECT_TRUE(MatchesMask(longName, Repeat("[a-b]", 100000)));
  EXPECT_TRUE(MatchesMask(longName, Repeat("?", 99999) + "[!a]"));
  EXPECT_THROW(MatchesMask("a", Repeat("[a-z]", 5000) + "[a"), EMaskException);
}

}  // namespace
}  // namespace vantrim
