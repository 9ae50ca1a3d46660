// Tables of cases for the parameterised tests: rows named by their Name
// member, for the tests' names and for what a failure prints.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vantrim::test {

// The test name of a row (TEST_P's name generator).
template <class TRow>
std::string RowName(const ::testing::TestParamInfo<TRow>& row) {
  return row.param.Name;
}

}  // namespace vantrim::test
