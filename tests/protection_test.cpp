// Files that their user has protected, end to end on both platforms: a file
// the running user may not write is not replaced, and a file that another
// program holds open for writing is not touched, so that program's later
// lines land in the file at its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include "support/fault_support.h"
#endif
#include "support/run_output.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kText = "kept\r\n\r\nkept too\r\n";

// The names in folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A read-only file: the user's own with no write permission (on POSIX run as
// an ordinary user, since root may write it), or the read-only attribute on
// Windows. The fix is refused before anything is put in place: the four count
// lines, no saved lines, nothing beside the file.
TEST(ReadOnlyFileTest, FileTheUserMayNotWriteIsNotReplaced) {
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  TVantrim tool;
  TChildOptions options;
#ifndef _WIN32
  if (::geteuid() == 0) {
    options.Wrapper = AsNobody();
    if (options.Wrapper.empty()) GTEST_SKIP() << "setpriv is not installed: root may write any file";
    fs::permissions(dir.Path(), fs::perms::all);
    fs::permissions(tool.Folder(), fs::perms::all);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
#endif
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"}, options);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);

  const Lines tail = {
      "Fixing a.txt",        "    Records in = 3", "    Records out = 2",      "    Records changed = 0",
      "Records deleted = 1", kTerminated,          "Total: 1 Files processed", "Total: 1 Files changed"};
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(LastLines(run.Out, tail), tail);
  EXPECT_EQ(ReadBytes(file), kText);
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"a.txt"}) << "something was left beside the file";
}

// Another program has the file open for writing (a daemon's log): the run is
// refused at the file, which it does not touch, and the lines that program
// writes afterwards are in the file at its name.
TEST(HeldForWritingTest, WritersLinesStayInTheFile) {
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  std::FILE* writer = std::fopen(file.c_str(), "ab");
  ASSERT_NE(writer, nullptr);
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"});
  const std::string line = "written after the run\r\n";
  const bool written = std::fputs(line.c_str(), writer) >= 0;
  ASSERT_EQ(std::fclose(writer), 0);
  ASSERT_TRUE(written);

  const Lines tail = {"Fixing a.txt", kTerminated, "Total: 1 Files processed", "Total: 0 Files changed"};
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(LastLines(run.Out, tail), tail);
  EXPECT_EQ(ReadBytes(file), kText + line) << "the writer's line is not in the file";
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace vantrim::test
