#include "support/same_lines.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace vantrim::test {
namespace {

constexpr std::size_t kContext = 3;

// line in double quotes, with every byte that would not show as itself escaped.
std::string Quoted(const std::string& line) {
  std::string quoted = "\"";
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte >= 32 && byte < 127) {
      quoted += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      quoted += escape;
    }
  }
  return quoted + "\"";
}

// lines around index at, at marked; a list that ends before at says so there.
void ShowAround(std::ostream& out, const char* text, const std::vector<std::string>& lines, std::size_t at) {
  out << "  " << text << " (" << lines.size() << (lines.size() == 1 ? " line):\n" : " lines):\n");
  const std::size_t from = at > kContext ? at - kContext : 0;
  const std::size_t to = std::min(lines.size(), at + kContext + 1);
  // Numbers right-aligned to the widest that either list can show.
  const int width = static_cast<int>(std::to_string(at + kContext + 1).size());
  for (std::size_t i = from; i < to; ++i)
    out << (i == at ? "  > " : "    ") << std::setw(width) << i + 1 << ": " << Quoted(lines[i]) << "\n";
  if (at >= lines.size()) out << "  > " << std::setw(width) << at + 1 << ": (no line, the list ends)\n";
}

}  // namespace

::testing::AssertionResult SameLines(const char* actualText, const char* expectedText,
                                     const std::vector<std::string>& actual,
                                     const std::vector<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first - actual.begin());
  std::ostringstream out;
  out << "The lines first differ at line " << at + 1 << ":\n";
  ShowAround(out, actualText, actual, at);
  ShowAround(out, expectedText, expected, at);
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace vantrim::test
