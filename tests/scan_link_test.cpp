// Links met by the folder scan, set by someone who may make entries in a
// folder that another user cleans: a link to a file elsewhere, to nothing, to
// a folder elsewhere, and a subfolder swapped for a link while the scan runs.
// The scan fixes only what lies in the folders it was given.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/paused_console.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// What a fix of name, holding "x", a blank line and "y", shows with /R.
Lines FixOfTwoLines(const std::string& name) {
  const std::string stem = name.substr(0, name.rfind('.'));
  return {"Fixing " + name,      "    Records in = 3",
          "    Records out = 2", "    Records changed = 0",
          "Records deleted = 1", "   (Deleted records were saved to \"" + stem + "_Deleted.txt\")"};
}
const std::string kTwoLines = "x\r\n\r\ny\r\n";

Lines Counts(int processed, int changed, const std::string& prefix = "") {
  return {prefix + std::to_string(processed) + " Files processed",
          prefix + std::to_string(changed) + " Files changed"};
}

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// True when the scan of folder meets first before second.
bool ListedBefore(const std::string& folder, const std::string& first, const std::string& second) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name == first || name == second) return name == first;
  }
  return false;
}

// A folder elsewhere, with a file the scan must not reach, and a file there
// that a link in the scanned folder points to.
struct TElsewhere {
  TTempDir Dir;
  std::string Target() const { return Dir / "target.txt"; }
  std::string Inside() const { return Dir / "inside.txt"; }
  TElsewhere() {
    WriteBytes(Target(), kTwoLines);
    WriteBytes(Inside(), kTwoLines);
  }
  // Nothing there was written, and no side file was made.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadBytes(Target()), kTwoLines);
    EXPECT_EQ(ReadBytes(Inside()), kTwoLines);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"inside.txt", "target.txt"}));
  }
};

// With /S: links to a file elsewhere, to nothing and to a folder elsewhere
// (one of them the start folder, a loop), in the start folder and in a
// subfolder, are passed over without a line and without being counted, as is
// a FIFO that nobody writes to; the real files are fixed as ever.
TEST(ScanLinkTest, LinksAreNeitherFixedNorEntered) {
  TElsewhere elsewhere;
  TTempDir root;
  WriteBytes(root / "a.txt", kTwoLines);
  fs::create_symlink(elsewhere.Target(), root / "evil.txt");
  fs::create_symlink(root / "nothing.txt", root / "dangling.txt");
  fs::create_directory_symlink(elsewhere.Dir.Path(), root / "linked");
  fs::create_directory(root / "sub");
  const std::string sub = root / "sub";
  WriteBytes(sub + "/c.txt", kTwoLines);
  fs::create_symlink(elsewhere.Target(), sub + "/evil2.txt");
  fs::create_directory_symlink(root.Path(), sub + "/loop");
  ASSERT_EQ(::mkfifo((root / "fifo.txt").c_str(), 0644), 0);

  TVantrim tool;
  TChildOptions bounded;
  bounded.Wrapper = {"timeout", "-s", "KILL", "20"};
  const TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt", "/S", "/R"}, bounded);

  const Lines expected =
      ListedBefore(root.Path(), "a.txt", "sub")
          ? Concat({FixOfTwoLines("a.txt"), FixOfTwoLines("c.txt"), Counts(2, 2), Counts(2, 2)})
          : Concat({FixOfTwoLines("c.txt"), Counts(1, 1), FixOfTwoLines("a.txt"), Counts(2, 2)});
  const Lines tail = Concat({expected, Counts(2, 2, "Total: ")});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
  EXPECT_EQ(run.Out.find("No files in folder"), std::string::npos);
  elsewhere.ExpectUntouched();
  EXPECT_EQ(ReadBytes(root / "a.txt"), "x\r\ny\r\n");
  EXPECT_EQ(ReadBytes(sub + "/c.txt"), "x\r\ny\r\n");
  for (const std::string& link :
       {root / "evil.txt", root / "dangling.txt", root / "linked", sub + "/evil2.txt"})
    EXPECT_TRUE(fs::is_symlink(link)) << link;
  for (const std::string& side :
       {root / "evil_Deleted.txt", root / "dangling_Deleted.txt", sub + "/evil2_Deleted.txt"})
    EXPECT_FALSE(PathExists(side)) << side;
}

// The scan lists a folder before it fixes the files in it. While it fixes
// the first, paused on the console, an entry listed after that file is moved
// away and a link elsewhere takes its name: a subfolder's name a link to a
// folder, a file's name a link to a file. The scan neither enters nor fixes
// the link, and the run goes on to its end.
TEST(ScanLinkTest, EntrySwappedForALinkDuringTheRunIsPassedOver) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a subfolder swapped for a link to a folder"
                        : "a file swapped for a link to a file");
    TElsewhere elsewhere;
    TTempDir root;
    TTempDir parked;
    const std::string victim = folder ? "sub" : "victim.txt";
    if (folder) {
      fs::create_directory(root / victim);
      WriteBytes(root / victim + "/s.txt", kTwoLines);
    } else {
      WriteBytes(root / victim, kTwoLines);
    }
    // A name that the scan meets before the victim.
    std::string first;
    for (int i = 0; first.empty() && i < 1000; ++i) {
      std::string name = "f";  // built in steps: GCC 12 warns wrongly of "f" + std::string
      name += std::to_string(i) + ".txt";
      WriteBytes(root / name, "");
      if (ListedBefore(root.Path(), name, victim)) {
        first = name;
      } else {
        fs::remove(root / name);
      }
    }
    ASSERT_FALSE(first.empty()) << "no name is listed before " << victim;
    // Large enough that the fix is still filtering when the console stops.
    const TText text = LinesWithBlanks(600000, "a line of the first file", "\r\n", 10);
    WriteBytes(root / first, text.Original);

    TVantrim tool;
    TConsoleChild run(tool.Exe(), {"/D:" + root.Path(), "/F:*.txt", "/S", "/R"},
                      {"LC_ALL=C", "VANTRIM_JOBS=1"});
    ASSERT_EQ(run.PauseAfter("Fixing " + first), "    Records in = " + std::to_string(text.In) + "\r\n")
        << "the console stopped too late";
    fs::rename(root / victim, parked / victim);
    if (folder) {
      fs::create_directory_symlink(elsewhere.Dir.Path(), root / victim);
    } else {
      fs::create_symlink(elsewhere.Target(), root / victim);
    }
    const TChildResult result = run.Finish();

    EXPECT_EQ(result.ExitCode, 0) << result.Out;
    const Lines totals = Counts(1, 1, "Total: ");
    EXPECT_LINES_EQ(LastLines(result.Out, totals), totals);
    for (const char* name : {"target.txt", "inside.txt", "victim.txt"})
      EXPECT_EQ(result.Out.find("Fixing " + std::string(name)), std::string::npos) << name;
    elsewhere.ExpectUntouched();
    EXPECT_EQ(ReadBytes(folder ? parked / victim + "/s.txt" : parked / victim), kTwoLines);
    EXPECT_TRUE(ReadBytes(root / first) == text.Filtered);
  }
}

}  // namespace
}  // namespace vantrim::test
#endif
