// What a failed comparison of two lists of lines says.
#include "support/same_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrim::test {
namespace {

using Lines = std::vector<std::string>;

// Counts from 1, so each text carries the same number the message gives its line; a count of 0
// gives an empty list.
Lines Numbered(int count) {
  Lines lines;
  for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

Lines WithLine(Lines lines, std::size_t index, const std::string& line) {
  lines[index] = line;
  return lines;
}

TEST(SameLinesTest, FailureShowsTheFirstDifferenceAmongItsNeighbours) {
  struct TCase {
    const char* Name;
    Lines Actual, Expected;
    std::string Message;
  };
  const TCase cases[] = {
      {"InTheMiddle", WithLine(WithLine(Numbered(10), 5, "line six"), 8, "line nine"), Numbered(10),
       "The lines first differ at line 6:\n"
       "  actual (10 lines):\n"
       "    3: \"line 3\"\n    4: \"line 4\"\n    5: \"line 5\"\n  > 6: \"line six\"\n"
       "    7: \"line 7\"\n    8: \"line 8\"\n    9: \"line nine\"\n"
       "  expected (10 lines):\n"
       "    3: \"line 3\"\n    4: \"line 4\"\n    5: \"line 5\"\n  > 6: \"line 6\"\n"
       "    7: \"line 7\"\n    8: \"line 8\"\n    9: \"line 9\"\n"},
      {"NumbersOfTwoWidths", WithLine(Numbered(12), 8, "line nine"), Numbered(12),
       "The lines first differ at line 9:\n"
       "  actual (12 lines):\n"
       "     6: \"line 6\"\n     7: \"line 7\"\n     8: \"line 8\"\n  >  9: \"line nine\"\n"
       "    10: \"line 10\"\n    11: \"line 11\"\n    12: \"line 12\"\n"
       "  expected (12 lines):\n"
       "     6: \"line 6\"\n     7: \"line 7\"\n     8: \"line 8\"\n  >  9: \"line 9\"\n"
       "    10: \"line 10\"\n    11: \"line 11\"\n    12: \"line 12\"\n"},
      {"OneEndsFirst", Numbered(2), Numbered(3),
       "The lines first differ at line 3:\n"
       "  actual (2 lines):\n"
       "    1: \"line 1\"\n    2: \"line 2\"\n  > 3: (no line, the list ends)\n"
       "  expected (3 lines):\n"
       "    1: \"line 1\"\n    2: \"line 2\"\n  > 3: \"line 3\"\n"},
      {"BytesThatDoNotShow",
       {"a\tb\"\\\x1A\xE9 "},
       {},
       "The lines first differ at line 1:\n"
       "  actual (1 line):\n"
       "  > 1: \"a\\x09b\\\"\\\\\\x1A\\xE9 \"\n"
       "  expected (0 lines):\n"
       "  > 1: (no line, the list ends)\n"},
  };
  for (const TCase& c : cases) {
    // Called directly, not through an assertion macro, so the expected failure is a value to
    // inspect and does not fail this test.
    const ::testing::AssertionResult result = SameLines("actual", "expected", c.Actual, c.Expected);
    EXPECT_FALSE(result) << c.Name;
    EXPECT_EQ(result.message(), c.Message) << c.Name;
  }
  // Equal lists must succeed; the loop alone would also pass if every comparison failed.
  EXPECT_TRUE(SameLines("actual", "expected", Numbered(4), Numbered(4)));
}

}  // namespace
}  // namespace vantrim::test
