/*
 * Turns raw console output into lists of lines that tests can compare, and back. Splitting keeps a
 * missing CR LF visible, and normalising builds on it to replace the one line that changes from
 * run to run. Comparing the end of a run uses the normalised lines, so expected lists must hold
 * the placeholder too.
 */
#include "support/run_output.h"

#include <algorithm>
#include <regex>

namespace vantrim::test {

// "a\r\nb" gives "a" and "<no CRLF>b"; empty output gives no lines.
std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<no CRLF>" + output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> NormalisedLines(const std::string& output) {
#ifdef _WIN32
  // The user's short date and clock, whatever the Windows locale is.
  static const std::regex kStart(R"(Start: [^ ]+( [^ ]+( [^ ]+)?)?)");
#else
  // The tests run the tool under the C locale.
  static const std::regex kStart(R"(Start: \d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)");
#endif
  std::vector<std::string> lines = SplitLines(output);
  for (std::string& line : lines)
    if (std::regex_match(line, kStart)) line = "Start: <time>";
  return lines;
}

std::vector<std::string> Header() {
  return {"", "********************", "Vantrim (Batch) V4.1", "Start: <time>"};
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string result;
  for (const std::string& line : lines) result += line + "\r\n";
  return result;
}

std::vector<std::string> LastLines(const std::string& output, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = NormalisedLines(output);
  // The smaller count keeps the start of the range inside lines when the output is too short.
  const std::size_t n = std::min(lines.size(), expected.size());
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
}

// Both arguments enter the pattern unescaped, so special characters in them act as regular
// expression syntax.
std::string ReportPattern(const std::string& module, const std::string& message) {
  return "Exception EInOutError in module " + module + " at [0-9A-F]{8}\\.\r\n" + message + "\\.\r\n\r\n";
}

}  // namespace vantrim::test
