// Names as Windows reads them: in a double-byte ANSI code page the second byte
// of a character may be a backslash's byte, and a name that the system's path
// rules would change (last dots and blanks, a colon) reaches another file.
// The double-byte cases need the user's code page to be 932, which Wine takes
// from the Unix locale: they run in the suite's ja_JP.SJIS pass and are
// skipped elsewhere.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "path_rules.h"
#include "platform/platform.h"
#include "support/run_output.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

// Characters of code page 932 whose second byte is 0x5C, the backslash's.
const std::string kHyo = "\x95\x5C";  // a kanji
const std::string kSo = "\x83\x5C";   // a katakana

// Why the double-byte cases cannot run here, or "".
std::string WhyNotCodePage932() {
  const platform::TCodePage& page = platform::UserCodePage();
  if (page.Charset != platform::TCharset::csDoubleByte || !page.Lead[0x95] || !page.Lead[0x83])
    return "the user's code page is not 932 (the suite's ja_JP.SJIS pass runs this)";
  return "";
}

TEST(Win32DoubleByteNamesTest, DelimitersAreWholeCharacters) {
  if (const std::string why = WhyNotCodePage932(); !why.empty()) GTEST_SKIP() << why;
  struct TCase {
    std::string Path, Name, Folder;
  };
  const std::vector<TCase> cases = {
      {kHyo + ".txt", kHyo + ".txt", ""},
      {"d\\" + kSo + ".txt", kSo + ".txt", "d\\"},
      {"C:\\" + kSo + "\\" + kHyo, kHyo, "C:\\" + kSo + "\\"},
      {"C:" + kHyo, kHyo, "C:"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(FileNamePart(c.Path), c.Name);
    EXPECT_EQ(FolderPart(c.Path), c.Folder);
  }
  EXPECT_EQ(DeletedLinesPath("d\\" + kHyo + ".txt"), "d\\" + kHyo + "_Deleted.txt");
  EXPECT_EQ(AddTrailingDelimiter("C:\\" + kSo), "C:\\" + kSo + "\\");
  EXPECT_EQ(AddTrailingDelimiter("C:\\" + kSo + "\\"), "C:\\" + kSo + "\\");
}

// Each file whose name ends in such a character keeps its dropped lines in
// a deleted-lines file of its own, a clean one removes no other file's, and
// the files of a subfolder so named are fixed.
TEST(Win32DoubleByteNamesTest, EachFileKeepsItsOwnSideFiles) {
  if (const std::string why = WhyNotCodePage932(); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir;
  WriteBytes(dir / (kHyo + ".txt"), "keep 1\r\ndrop 1\r\n");
  WriteBytes(dir / (kSo + ".txt"), "keep 2\r\ndrop 2\r\n");
  // A clean file whose name ends in "\x83\x5C" + "x": read byte by byte, its
  // deleted-lines name would be x_Deleted.txt, another file's.
  WriteBytes(dir / (kSo + "x.txt"), "keep 3\r\n");
  WriteBytes(dir / "x.txt", "keep 4\r\ndrop 4\r\n");
  // Made by the system's A call, which reads the name in the ANSI code page
  // (std::filesystem reads a narrow name otherwise).
  ASSERT_EQ(std::system(("mkdir \"" + (dir / kSo) + "\"").c_str()), 0);
  WriteBytes(dir / (kSo + "\\a.txt"), "keep 5\r\ndrop 5\r\n");
  TVantrim tool;
  const TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/S", "/C:drop"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(dir / (kHyo + "_Deleted.txt")), "drop 1\r\n");
  EXPECT_EQ(ReadBytes(dir / (kSo + "_Deleted.txt")), "drop 2\r\n");
  EXPECT_EQ(ReadBytes(dir / "x_Deleted.txt"), "drop 4\r\n");
  EXPECT_FALSE(PathExists(dir / "_Deleted.txt"));
  EXPECT_EQ(ReadBytes(dir / (kSo + "\\a.txt")), "keep 5\r\n");
  EXPECT_EQ(ReadBytes(dir / (kSo + "\\a_Deleted.txt")), "drop 5\r\n");
}

// Names made by another system that no path reaches as they are: the system
// drops a name's last dots and blanks, so "a.txt." would open "a.txt" and a
// folder "sub." would list "sub" a second time. They are passed over like
// links, and the file of the name a path reaches is fixed once.
TEST(Win32NamesTest, NamesThatNoPathReachesArePassedOver) {
  TTempDir dir;
  const std::string verbatim = "\\\\?\\" + dir.Path() + "\\";
  // Removed by their verbatim paths first: the folder's removal reaches
  // neither them nor "sub." by their names.
  struct TOddNames {
    const std::string& Verbatim;
    ~TOddNames() {
      std::error_code ec;
      for (const char* name : {"a.txt.", "a.txt ", "sub.\\c.txt", "sub."}) fs::remove(Verbatim + name, ec);
    }
  } odd{verbatim};
  WriteBytes(dir / "a.txt", "keep a\r\ndrop a\r\n");
  fs::create_directory(dir / "sub");
  WriteBytes(dir / "sub\\b.txt", "keep b\r\ndrop b\r\n");
  const std::string text = "not reached\r\ndrop\r\n";
  try {
    WriteBytes(verbatim + "a.txt.", text);
    WriteBytes(verbatim + "a.txt ", text);
    fs::create_directory(verbatim + "sub.");
    WriteBytes(verbatim + "sub.\\c.txt", text);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "names with last dots or blanks cannot be made here: " << e.what();
  }
  TVantrim tool;
  // Only the odd names match this mask.
  TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt?", "/S", "/C:drop"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "keep a\r\ndrop a\r\n") << "a file outside the selection was written";
  EXPECT_EQ(ReadBytes(verbatim + "a.txt."), text);
  run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/S", "/C:drop", "/B"});
  EXPECT_EQ(run.ExitCode, 0);
  const std::vector<std::string> lines = NormalisedLines(run.Out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fixing b.txt"), 1) << run.Out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fixing Copy of b.txt"), 0) << run.Out;
  EXPECT_EQ(ReadBytes(dir / "sub\\b.txt"), "keep b\r\n");
  EXPECT_EQ(ReadBytes(verbatim + "sub.\\c.txt"), text);
  EXPECT_EQ(ReadBytes(verbatim + "a.txt "), text);
}

// A backup prefix that names a subfolder with a slash, which Windows takes
// for a delimiter: the backups go where the scan has not listed yet, so the
// run is not worked ahead, and workers end it as one thread does.
TEST(Win32NamesTest, BackupPrefixWithASlashEndsAsOnOneThread) {
  TTempDir dir;
  auto run = [&](const char* jobs) {
    for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
    fs::create_directory(dir / "t");
    for (const char* name : {"a.txt", "t.txt", "u.txt", "t\\u.txt"}) WriteBytes(dir / name, "keep\r\nx\r\n");
    TVantrim tool;
    TChildOptions options;
    options.Env = {std::string("VANTRIM_JOBS=") + jobs};
    const TRunResult result = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/S", "/C:x", "/B:t/"}, options);
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
      std::string shown = fs::relative(entry.path(), dir.Path()).string();
      if (entry.is_regular_file()) shown.append(" holds ").append(ReadBytes(entry.path().string()));
      tree.push_back(shown);
    }
    std::sort(tree.begin(), tree.end());
    return std::make_pair(NormalisedLines(result.Out), tree);
  };
  const auto one = run("1");
  const auto many = run("8");
  EXPECT_EQ(many.first, one.first);
  EXPECT_EQ(many.second, one.second);
}

}  // namespace
}  // namespace vantrim::test

#endif  // _WIN32
