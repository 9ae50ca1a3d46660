// What attacking the rewrite in place and the worker threads found: the mark a
// rewrite in place leaves on a file, and the descriptors the workers hold
// ahead of the scan.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/xattr.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMark = "user.vantrim.rewrite";

// Gives path the rewrite mark naming value; false where the file system keeps
// no such attributes.
bool Mark(const std::string& path, const std::string& value) {
  return ::setxattr(path.c_str(), kMark, value.data(), value.size(), 0) == 0;
}

// Anyone who may write a file of two names may mark it. The mark must not let
// a run read another file of the folder into it, nor remove that file: here a
// file of root's, mode 600, whose name merely begins like a temporary file.
TEST(Attack2Test, MarkNamingAnotherFileNeitherCopiesNorRemovesIt) {
  TTempDir dir;
  const std::string text = "a\r\n\r\nb\r\n";
  WriteBytes(dir / "a.txt", text);
  fs::create_hard_link(dir / "a.txt", dir / "other.lnk");
  const std::string secret = "secret of another user\r\n";
  WriteBytes(dir / TempPrefixed("secret.txt"), secret);
  fs::permissions(dir / TempPrefixed("secret.txt"), fs::perms::owner_read | fs::perms::owner_write);
  if (!Mark(dir / "a.txt", TempPrefixed("secret.txt"))) GTEST_SKIP() << "no user attributes on this file system";

  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=1"};
  tool.Run({"/F:" + (dir / "a.txt"), "/R"}, options);

  EXPECT_TRUE(PathExists(dir / TempPrefixed("secret.txt")));
  if (PathExists(dir / TempPrefixed("secret.txt"))) {
    EXPECT_EQ(ReadBytes(dir / TempPrefixed("secret.txt")), secret);
  }
  const std::string now = ReadBytes(dir / "a.txt");
  EXPECT_TRUE(now == text || now == "a\r\nb\r\n") << "a.txt now holds: " << now;
}

// A rewrite cut short leaves the mark on the file, so every name of it carries
// the mark, also a name in another folder. The mark names the temporary file
// in the folder of the name that was being fixed, and only there is it looked
// for: a run over the other folder is refused and leaves both as they are
// (a mark that named a file elsewhere could lead a run anywhere); a run over
// the file's own folder then finishes the rewrite.
TEST(Attack2Test, CutShortRewriteIsFinishedOnlyInItsOwnFolder) {
  TTempDir dir;
  fs::create_directory(dir / "A");
  fs::create_directory(dir / "B");
  const std::string sep = Sep();
  const std::string a = dir / ("A" + sep + "a.txt");
  const std::string b = dir / ("B" + sep + "b.txt");
  // As a kill just before the mark is removed leaves it: the file rewritten,
  // the complete result beside the name that was fixed, the marks naming it.
  WriteBytes(a, "a\r\nb\r\n");
  const std::string temp = dir / ("A" + sep + TempPrefixed("1234.tmp"));
  WriteBytes(temp, "a\r\nb\r\n");
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(a, b);
  if (!MarkCutShort(a, temp, TempPrefixed("1234.tmp"), 8)) GTEST_SKIP() << "no user attributes on this file system";

  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    const TRunResult other = tool.Run({"/D:" + (dir / "B"), "/F:*.txt", "/R"}, options);
    EXPECT_EQ(other.ExitCode, 1) << other.Out;
    EXPECT_NE(other.Out.find("Program terminated"), std::string::npos) << other.Out;
    EXPECT_TRUE(PathExists(temp)) << "the temporary file went through a name in another folder";
    EXPECT_GT(::getxattr(a.c_str(), kMark, nullptr, 0), 0) << "the mark went";
  }
  TVantrim tool;
  const TRunResult own = tool.Run({"/D:" + (dir / "A"), "/F:*.txt", "/R"});
  EXPECT_EQ(own.ExitCode, 0) << own.Out;
  EXPECT_EQ(ReadBytes(b), "a\r\nb\r\n");
  EXPECT_FALSE(PathExists(temp)) << "the rewrite was not finished from its temporary file";
  EXPECT_LT(::getxattr(a.c_str(), kMark, nullptr, 0), 0) << "the mark stayed";
}

// Under a low limit on open descriptors one thread fixes every file; the
// workers working ahead must not end the run where one thread would not.
TEST(Attack2Test, WorkersUnderLowDescriptorLimitEndAsOneThread) {
  std::vector<std::string> outputs;
  std::vector<int> codes;
  for (const std::string jobs : {"1", "8", "256"}) {
    TTempDir dir;
    for (int i = 1000; i < 1300; ++i) {
      std::string name = std::to_string(i);
      name.append(".txt");
      WriteBytes(dir / name, "x\r\n\r\n");
    }
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    options.Wrapper = {"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\""};
    const TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/R", "/B"}, options);
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Out.find("Total: 300 Files changed"), std::string::npos) << run.Out;
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
  }
}

}  // namespace
}  // namespace vantrim::test
#endif
