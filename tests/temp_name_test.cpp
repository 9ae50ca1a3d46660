// The rule by which the tool recognises its own temporary files: a cut-short
// rewrite is finished only from a file that this rule admits, so a name it
// takes wrongly could make the tool copy a file that is not its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/replace.h"
#include "support/test_support.h"

namespace vantrim::platform {
namespace {

using test::TempPrefixed;

TEST(TempNameRuleTest, OnlyThePrefixOneToFourUpperCaseDigitsAndDotTmp) {
  struct TCase {
    std::string Name;
    bool Admitted;
  };
  const std::vector<TCase> cases = {
      {TempPrefixed("1.tmp"), true},
      {TempPrefixed("FFFF.tmp"), true},
      {TempPrefixed("0A9F.tmp"), true},
      {TempPrefixed(".tmp"), false},
      {TempPrefixed("12345.tmp"), false},
      {TempPrefixed("ffff.tmp"), false},
      {TempPrefixed("12G4.tmp"), false},
      {TempPrefixed("1234.TMP"), false},
      {TempPrefixed("1234.tmpx"), false},
      {TempPrefixed("secret.txt"), false},
      {std::string("x").append(TempPrefixed("1.tmp")), false},
      {"1234.tmp", false},
      {"", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsTempName(c.Name), c.Admitted) << '"' << c.Name << '"';
}

}  // namespace
}  // namespace vantrim::platform
