// Comparing lists of lines (the console's, the log's, a file's) so that a
// failure shows where the two part.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrim::test {

// Success when actual and expected hold the same lines in the same order. A
// failure names the first line (from 1) at which they differ and shows, for
// each list, its number of lines and that line with up to three lines either
// side, each line quoted with its control and non-ASCII bytes as \xNN.
// actualText and expectedText are the two expressions as written.
::testing::AssertionResult SameLines(const char* actualText, const char* expectedText,
                                     const std::vector<std::string>& actual,
                                     const std::vector<std::string>& expected);

}  // namespace vantrim::test

// EXPECT_EQ and ASSERT_EQ for two lists of lines, failing with SameLines's account.
#define EXPECT_LINES_EQ(actual, expected) EXPECT_PRED_FORMAT2(::vantrim::test::SameLines, actual, expected)
#define ASSERT_LINES_EQ(actual, expected) ASSERT_PRED_FORMAT2(::vantrim::test::SameLines, actual, expected)
