// The names of the tables' rows: every parameterised test is named by its
// row's own name, the same in every build, and a failure prints that name.
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vantrim::test {
namespace {

TEST(TestNamesTest, EveryRowOfATableIsNamedAndPrintsItsName) {
  // Not a number alone: the index gtest gives a row without a name of its own.
  static const std::regex kRowName("[A-Za-z0-9_]*[A-Za-z_][A-Za-z0-9_]*");
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.value_param() == nullptr) continue;
      const std::string name = test.name();
      const std::string row = name.substr(name.rfind('/') + 1);
      const std::string full = std::string(suite.name()) + "." + name;
      EXPECT_TRUE(std::regex_match(row, kRowName)) << full;
      EXPECT_EQ(test.value_param(), row) << full << ": a failure prints the row otherwise";
    }
  }
}

}  // namespace
}  // namespace vantrim::test
