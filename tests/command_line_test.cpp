#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrim::platform {
namespace {

using TParams = std::vector<std::string>;

TEST(CommandLineTest, SplitsLikeTheWindowsCommandLine) {
  const struct {
    std::string Line;
    TParams Expected;
  } cases[] = {
      {"vantrim /D:C:\\a /F:*.txt", {"/D:C:\\a", "/F:*.txt"}},
      // Every code from 1 to 32 separates, in runs, before and after.
      {"vantrim\t/S\r\n/R\x01\x1f /T  ", {"/S", "/R", "/T"}},
      // Bytes above 127 are above 32, so they belong to the parameter.
      {"vantrim /C:\xe4\xa0x \x7f", {"/C:\xe4\xa0x", "\x7f"}},
      // The program's name is read by the same rules, blanks and quotes included.
      {"\"C:\\Program Files\\vantrim.exe\" /S", {"/S"}},
      {"  \"\" /S /R", {"/R"}},
      {"vantrim \"/D:C:\\My Files\" /F:\"a b\".txt", {"/D:C:\\My Files", "/F:a b.txt"}},
      {"vantrim \"a b\"c", {"a bc"}},
      {"vantrim a\"\"b", {"ab"}},
      {"vantrim \"\" abc", {"abc"}},
      {"vantrim \"\"\"\"", {}},
      {"vantrim \"\"\"\" \"\"", {}},
      {"vantrim \"\"x", {"x"}},
      // A backslash escapes nothing: the quote after it still closes the stretch.
      {"vantrim \"/D:C:\\\" /S", {"/D:C:\\", "/S"}},
      // An unclosed quote runs to the end; a lone one at the end gives nothing.
      {"vantrim abc \"de f", {"abc", "de f"}},
      {"vantrim abc \"", {"abc"}},
      {"vantrim \"\"\"", {}},
      {"vantrim", {}},
      {"   \t  ", {}},
      {"", {}},
      // The line ends at a NUL, as the system's C string does.
      {std::string("vantrim /S\0/R", 13), {"/S"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Expected) << c.Line;
}

}  // namespace
}  // namespace vantrim::platform
