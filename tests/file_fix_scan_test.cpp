// Files fixed and folders scanned end to end through the built tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/platform.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines Counts(int in, int out, int changed, int deleted) {
  return {"    Records in = " + std::to_string(in), "    Records out = " + std::to_string(out),
          "    Records changed = " + std::to_string(changed), "Records deleted = " + std::to_string(deleted)};
}

Lines Totals(int processed, int changed, const std::string& prefix = "") {
  return {prefix + std::to_string(processed) + " Files processed",
          prefix + std::to_string(changed) + " Files changed"};
}

// The last lines of a run's output, as many as expected has.
Lines Tail(const std::string& output, const Lines& expected) {
  const Lines lines = NormalisedLines(output);
  if (lines.size() < expected.size()) return lines;
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end());
}

// Names in folder that the file fix would have left behind as temporary files.
std::vector<std::string> TempFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (test::LooksLikeTempName(name))
      names.push_back(name);
  }
  return names;
}

const std::string kDefaultNote =
    "Note: No change parameters found, /R parameter (remove blank lines) assumed";

const std::string kTwelveLines =
    "one\r\ntwo\r\n\r\nthree\r\nfour\r\n   \r\nfive\r\nsix\r\n\t\r\nseven\r\neight\r\nnine\r\n";

TEST(FileFixTest, TypicalRun) {
  TVantrim tool;
  TTempDir notes;
  TTempDir elsewhere;
  const std::string file = notes / "notes.txt";
  WriteBytes(file, kTwelveLines);
  TRunResult run = tool.Run({"/F:" + file, "/R", "/B"}, [&] {
    TChildOptions o;
    o.WorkingDir = elsewhere.Path();
    return o;
  }());
  const std::string folder = notes.Path() + Sep();
  Lines expected =
      Concat({Header(),
              {"Parameter: /F:" + file + " (Name or mask for files to change)",
               "Debug: Start file name  is " + file, "Debug: Start directory from file name is " + folder,
               "Parameter: /R (Remove blank lines {tabs treated as spaces}",
               "Parameter: /B (Backup files with prefix \"Copy of \"", "Fixing notes.txt"},
              Counts(12, 9, 0, 3),
              {"   (Deleted records were saved to \"notes_Deleted.txt\")",
               "    Backed up \"" + file + "\" to \"" + folder + "Copy of notes.txt\""},
              Totals(1, 1),
              Totals(1, 1, "Total: ")});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_LINES_EQ(NormalisedLines(run.Out), expected);
  EXPECT_EQ(run.Log, run.Out);
  EXPECT_EQ(ReadBytes(file), "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\neight\r\nnine\r\n");
  EXPECT_EQ(ReadBytes(notes / "notes_Deleted.txt"), "\r\n   \r\n\t\r\n");
  EXPECT_EQ(ReadBytes(notes / "Copy of notes.txt"), kTwelveLines);
  EXPECT_TRUE(TempFiles(notes.Path()).empty());
}

TEST(FileFixTest, UnchangedFileIsLeftByteForByteWithItsTime) {
  TVantrim tool;
  TTempDir dir;
  const std::string file = dir / "plain.txt";
  const std::string bytes = "kept\nlines with LF only\nno final line end";
  WriteBytes(file, bytes);
  WriteBytes(dir / "plain_Deleted.txt", "stale\r\n");
  // Whole seconds, which every file system stores exactly.
  const auto old =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::last_write_time(file, old);
  // /F: names the file itself: a mask would select the stale file too.
  TRunResult run = tool.Run({"/F:" + file, "/R", "/B"});
  EXPECT_LINES_EQ(NormalisedLines(run.Out),
                  Concat({Header(),
                          {"Parameter: /F:" + file + " (Name or mask for files to change)",
                           "Debug: Start file name  is " + file,
                           "Debug: Start directory from file name is " + dir.Path() + Sep(),
                           "Parameter: /R (Remove blank lines {tabs treated as spaces}",
                           "Parameter: /B (Backup files with prefix \"Copy of \"", "Fixing plain.txt"},
                          Counts(3, 3, 0, 0),
                          Totals(1, 0),
                          Totals(1, 0, "Total: ")}));
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), old);
  // The stale deleted-lines file was emptied and removed; no backup, no temporary file.
  EXPECT_FALSE(PathExists(dir / "plain_Deleted.txt"));
  EXPECT_FALSE(PathExists(dir / "Copy of plain.txt"));
  EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

TEST(FileFixTest, BackupPrefixesAndASecondRunOverwritesTheBackup) {
  TVantrim tool;
  TTempDir dir;
  fs::create_directory(dir / "old");
  const std::string file = dir / "a.txt";
  struct Case {
    std::string Prefix, BackupName;
  } cases[] = {{"/B:old_", "old_a.txt"}, {"/B:old" + Sep(), "old" + Sep() + "a.txt"}};
  for (const Case& c : cases) {
    WriteBytes(file, "x\r\n\r\n");
    tool.Run({"/F:" + file, "/R", c.Prefix});
    EXPECT_EQ(ReadBytes(dir / c.BackupName), "x\r\n\r\n") << c.Prefix;
    WriteBytes(file, "second\r\n\r\n");
    TRunResult run = tool.Run({"/F:" + file, "/R", c.Prefix});
    EXPECT_EQ(ReadBytes(dir / c.BackupName), "second\r\n\r\n") << c.Prefix;
    EXPECT_EQ(ReadBytes(file), "second\r\n");
    EXPECT_NE(run.Out.find("    Backed up \"" + file + "\" to \"" + (dir / c.BackupName) + "\"\r\n"),
              std::string::npos);
  }
}

TEST(FileFixTest, ChangedWithoutDropsAndBytesAfterTheEndMarkKept) {
  TVantrim tool;
  TTempDir dir;
  WriteBytes(dir / "t.txt",
             "  abc\nfoo  \x1A"
             "after mark\r\n\r\n");
  WriteBytes(dir / "t_Deleted.txt", "stale\r\n");
  TRunResult run = tool.Run({"/F:" + (dir / "t.txt"), "/L", "/T"});
  EXPECT_NE(run.Out.find(JoinLines(Concat({{"Fixing t.txt"}, Counts(2, 2, 2, 0), Totals(1, 1)}))),
            std::string::npos)
      << run.Out;
  // Trimmed lines, then the bytes from the mark on, unchanged.
  EXPECT_EQ(ReadBytes(dir / "t.txt"),
            "abc\r\nfoo\r\n\x1A"
            "after mark\r\n\r\n");
  EXPECT_FALSE(PathExists(dir / "t_Deleted.txt"));
}

TEST(FolderScanTest, DepthFirstWithPassedOverNames) {
  TVantrim tool;
  TTempDir root;
  // One chain of folders, so the order of the count lines does not depend on
  // the file system's listing order; every other entry is passed over.
  fs::create_directories(root / "sub" + Sep() + "deep");
  WriteBytes(root / "sub" + Sep() + "deep" + Sep() + "c.txt", "c\r\n\r\n");
  WriteBytes(root / "sub" + Sep() + ".hidden.txt", "\r\n");
  for (const char* bin : {"Recycled", "$recycle.bin", "RECYCLED"}) {
    fs::create_directories(root / bin);
    WriteBytes(root / bin + Sep() + "x.txt", "\r\n");
  }
  fs::create_directories(root / ".git");
  WriteBytes(root / ".git" + Sep() + "y.txt", "\r\n");
  WriteBytes(root / "readme.md", "\r\n");
  TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt", "/S"});
  const Lines expected = Concat({{"Fixing c.txt"},
                                 Counts(2, 1, 0, 1),
                                 {"   (Deleted records were saved to \"c_Deleted.txt\")"},
                                 Totals(1, 1),
                                 Totals(1, 1),
                                 Totals(1, 1),
                                 Totals(1, 1, "Total: ")});
  EXPECT_LINES_EQ(Tail(run.Out, expected), expected);
  EXPECT_EQ(ReadBytes(root / "Recycled" + Sep() + "x.txt"), "\r\n");
  EXPECT_EQ(ReadBytes(root / ".git" + Sep() + "y.txt"), "\r\n");
  EXPECT_EQ(ReadBytes(root / "sub" + Sep() + ".hidden.txt"), "\r\n");

  // Recycled2 is no recycle bin, and without /S no subfolder is entered.
  fs::create_directories(root / "Recycled2.txt");
  TRunResult flat = tool.Run({"/D:" + root.Path(), "/F:*.txt"});
  const Lines flatExpected =
      Concat({{"Debug: Start file name  is *.txt", kDefaultNote}, Totals(0, 0), Totals(0, 0, "Total: ")});
  EXPECT_LINES_EQ(Tail(flat.Out, flatExpected), flatExpected);
}

TEST(FolderScanTest, MissingStartFolderAndMalformedMask) {
  TVantrim tool;
  TTempDir root;
  TRunResult missing = tool.Run({"/D:" + (root / "nope"), "/F:*.txt"});
  const Lines missingExpected =
      Concat({{"No files in folder " + (root / "nope") + Sep()}, Totals(0, 0), Totals(0, 0, "Total: ")});
  EXPECT_LINES_EQ(Tail(missing.Out, missingExpected), missingExpected);
  EXPECT_EQ(missing.ExitCode, 0);

  // The first file met in any of the subfolders stops the scan of them all:
  // the line comes once, and only that subfolder and the start folder count.
  for (const char* sub : {"sub1", "sub2", "sub3"}) {
    fs::create_directories(root / sub);
    WriteBytes(root / sub + Sep() + "a.txt", "\r\n");
  }
  TRunResult bad = tool.Run({"/D:" + root.Path(), "/F:[abc*", "/S"});
  const Lines badExpected = Concat({{"Invalid mask \"[abc* \" entered, see documentation"},
                                    Totals(0, 0),
                                    Totals(0, 0),
                                    Totals(0, 0, "Total: ")});
  EXPECT_LINES_EQ(
      NormalisedLines(bad.Out),
      Concat({Header(),
              {"Parameter: \"/D:" + root.Path() + "\" (Starting directory (folder) name)",
               "Debug: Start directory is " + root.Path(),
               "Parameter: /F:[abc* (Name or mask for files to change)", "Debug: Start file name  is [abc*",
               "Parameter: /S (Include subdirectories in search)", kDefaultNote},
              badExpected}));
  EXPECT_EQ(bad.ExitCode, 0);
  for (const char* sub : {"sub1", "sub2", "sub3"}) EXPECT_EQ(ReadBytes(root / sub + Sep() + "a.txt"), "\r\n");
}

// A file held open for writing by another process cannot be read: the run
// ends through its catch-all, with the console-only line and exit code 1.
TEST(FolderScanTest, FileHeldByAnotherProcessEndsTheRun) {
  TVantrim tool;
  TTempDir dir;
  WriteBytes(dir / "held.txt", "a\r\n\r\n");
  platform::TFileHandle held = platform::OpenFile(dir / "held.txt", platform::TOpenMode::omAppendExisting);
  TRunResult run = tool.Run({"/F:" + (dir / "held.txt")});
  Lines tail = {"Fixing held.txt", "Program terminated due to an exception", "Total: 1 Files processed",
                "Total: 0 Files changed"};
  EXPECT_LINES_EQ(Tail(run.Out, tail), tail);
  const Lines logTail = {tail[0], tail[2], tail[3]};
  EXPECT_LINES_EQ(Tail(run.Log, logTail), logTail);
  EXPECT_EQ(run.ExitCode, 1);
  // Nothing was made beside it; the file is as it was.
  EXPECT_EQ(TempFiles(dir.Path()).size(), 0u);
  held = platform::TFileHandle();
  EXPECT_EQ(ReadBytes(dir / "held.txt"), "a\r\n\r\n");
}

TEST(FolderScanTest, TheRunsOwnLogCannotBeFiltered) {
  TVantrim tool;
  WriteBytes(tool.LogFile(), "");
  TRunResult run = tool.Run({"/D:" + tool.Folder(), "/F:*.txt"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("Fixing VantrimLog.txt\r\nProgram terminated due to an exception\r\n"),
            std::string::npos)
      << run.Out;
}

}  // namespace
}  // namespace vantrim::test

namespace vantrim::test {
namespace {

// The same command twice: the second run meets in its listing the
// deleted-lines files of the first, and removes each whose file it fixes
// first (the file drops nothing now); a name gone by then is passed over
// without a line, and the run goes on to its end. On one thread and with
// workers alike.
TEST(FolderScanTest, SameCommandTwicePassesOverWhatItRemoved) {
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    TTempDir dir;
    // Enough names that some deleted-lines file is listed after its file.
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    for (const std::string& name : names) WriteBytes(dir / (name + ".txt"), "x\r\n\r\n");
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    const std::vector<std::string> args = {"/D:" + dir.Path(), "/F:*.txt", "/R"};
    ASSERT_EQ(tool.Run(args, options).ExitCode, 0);
    // The listing as the second run reads it: the files and the first run's
    // deleted-lines files. One met before its file is fixed like any other
    // file (its blank line dropped); one met after it is gone by then.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      listed.push_back(entry.path().filename().string());
    TRunResult again = tool.Run(args, options);
    EXPECT_EQ(again.ExitCode, 0);
    Lines expected;
    int processed = 0, changed = 0, passedOver = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const std::string& name = listed[i];
      const std::string::size_type mark = name.find("_Deleted");
      if (mark == std::string::npos) {
        expected.push_back("Fixing " + name);
        const Lines counts = Counts(1, 1, 0, 0);
        expected.insert(expected.end(), counts.begin(), counts.end());
        ++processed;
        continue;
      }
      const std::string file = name.substr(0, mark) + ".txt";
      if (std::find(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(i), file) !=
          listed.begin() + static_cast<std::ptrdiff_t>(i)) {
        ++passedOver;
        continue;
      }
      expected.push_back("Fixing " + name);
      const Lines counts = Counts(1, 0, 0, 1);
      expected.insert(expected.end(), counts.begin(), counts.end());
      expected.push_back("   (Deleted records were saved to \"" + name.substr(0, mark) +
                         "_Deleted_Deleted.txt\")");
      ++processed;
      ++changed;
    }
    ASSERT_GT(passedOver, 0) << "no deleted-lines file is listed after its file";
    const Lines totals = Concat({Totals(processed, changed), Totals(processed, changed, "Total: ")});
    expected.insert(expected.end(), totals.begin(), totals.end());
    EXPECT_LINES_EQ(Tail(again.Out, expected), expected);
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(dir / (name + ".txt")), "x\r\n");
  }
}

// A long file whose first change comes late: its start was read while nothing
// needed storing, and is read again for the filtered text, whatever its line
// ends and however long its lines.
TEST(FileFixTest, LongFileChangedOnlyNearItsEnd) {
  std::string original, filtered;
  auto add = [&](const std::string& raw, const std::string& line) {
    original += raw;
    filtered += line + "\r\n";
  };
  for (int i = 0; i < 30000; ++i) {
    add("plain " + std::to_string(i) + "\n", "plain " + std::to_string(i));
    add("dos\r\n", "dos");
    add("lone\rcr\n", "lonecr");
  }
  add(std::string(700000, 'w') + "\r\n", std::string(700000, 'w'));
  for (int i = 0; i < 1000; ++i) add("more\n", "more");
  original += "\n";  // the one line dropped
  add("last", "last");
  for (const std::string jobs : {"1", "4"}) {
    TTempDir dir;
    WriteBytes(dir / "long.txt", original);
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    TRunResult run = tool.Run({"/F:" + (dir / "long.txt"), "/R"}, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(ReadBytes(dir / "long.txt") == filtered) << "with " << jobs;
    EXPECT_EQ(ReadBytes(dir / "long_Deleted.txt"), "\r\n");
  }
}

#ifdef _WIN32
// A file whose path is just within the system's limit of 259 characters,
// with nothing to change: its deleted-lines path, past the limit, holds no
// earlier file to remove, and the run goes on.
TEST(FolderScanTest, CleanFileWhoseDeletedLinesPathPassesTheLimit) {
  TTempDir dir;
  const std::size_t folder = dir.Path().size() + 1;
  if (folder + 8 + 5 > 259) GTEST_SKIP() << "the temporary folder's path is too long: " << dir.Path();
  const std::string name = std::string(259 - folder - 4, 'a') + ".txt";
  WriteBytes(dir / name, "x\r\ny\r\n");
  TVantrim tool;
  const TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/R"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(dir / name), "x\r\ny\r\n");
}
#endif

}  // namespace
}  // namespace vantrim::test

#ifndef _WIN32
#include <unistd.h>

#include "support/fault_support.h"

namespace vantrim::test {
namespace {

// Names with line ends and other control bytes in them, made by anyone who
// may make entries in a folder that root cleans. Every byte below 32 and the
// byte 127 shows as "?" (bytes above 127 stay as they are), so no name ends a line of its own making in the
// console or the log; the files are fixed under their real names.
TEST(FolderScanTest, NamesWithControlBytesPrintAsText) {
  const std::string folderName = "sub\r\nForged folder\x1b[2J";
  const std::string fileName = "a\r\nTotal: 99 Files processed\r\n\x7f\t\xe9\x80.txt";
  const std::string folderShown = "sub??Forged folder?[2J";
  const std::string fileShown = "a??Total: 99 Files processed????\xe9\x80.txt";
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    TTempDir root;
    const std::string sub = root / folderName;
    fs::create_directory(sub);
    WriteBytes(sub + Sep() + fileName, "x\r\n\r\ny\r\n");
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    const TRunResult run = tool.Run({"/D:" + root.Path(), "/S", "/F:*.txt", "/R", "/B"}, options);

    const std::string shownFolder = root.Path() + Sep() + folderShown + Sep();
    const Lines expected = Concat(
        {{"Fixing " + fileShown},
         Counts(3, 2, 0, 1),
         {"   (Deleted records were saved to \"a??Total: 99 Files processed????\xe9\x80_Deleted.txt\")",
          "    Backed up \"" + shownFolder + fileShown + "\" to \"" + shownFolder + "Copy of " + fileShown +
              "\""},
         Totals(1, 1),
         Totals(1, 1),
         Totals(1, 1, "Total: ")});
    EXPECT_EQ(run.ExitCode, 0);
    // Every line the run wrote, and only those: none was forged.
    const Lines lines = NormalisedLines(run.Out);
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()), expected);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Total: 99 Files processed"), 0);
    EXPECT_EQ(run.Log, run.Out);
    const std::string stem = fileName.substr(0, fileName.size() - 4);
    EXPECT_EQ(ReadBytes(sub + Sep() + fileName), "x\r\ny\r\n");
    EXPECT_EQ(ReadBytes(sub + Sep() + stem + "_Deleted.txt"), "\r\n");
    EXPECT_EQ(ReadBytes(sub + Sep() + "Copy of " + fileName), "x\r\n\r\ny\r\n");
  }
}

// A file name so long that its deleted-lines name would pass the file
// system's limit: a file with no line to drop is fixed or left as it was and
// the run goes on; one with a line to drop fails as its dropped lines cannot
// be saved, the file as it was and nothing made.
TEST(FolderScanTest, NameTooLongForItsDeletedLinesName) {
  const std::string name = std::string(246, 'a') + ".txt";  // 250 bytes; "_Deleted" makes 258
  struct TRow {
    const char* Name;
    std::string Switch;
    std::string Bytes;
    std::string Result;  // "" when the fix fails
  };
  for (const TRow& row : {TRow{"nothing to change", "/R", "x\r\ny\r\n", "x\r\ny\r\n"},
                          TRow{"changed, nothing dropped", "/T", "x  \r\ny\r\n", "x\r\ny\r\n"},
                          TRow{"a line dropped", "/R", "x\r\n\r\ny\r\n", ""}}) {
    for (const std::string jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.Name) + ", VANTRIM_JOBS=" + jobs);
      TTempDir dir;
      WriteBytes(dir / name, row.Bytes);
      TVantrim tool;
      TChildOptions options;
      options.Env = {"VANTRIM_JOBS=" + jobs};
      const TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", row.Switch}, options);
      if (row.Result.empty()) {
        EXPECT_EQ(run.ExitCode, 1) << run.Out;
        EXPECT_EQ(ReadBytes(dir / name), row.Bytes);
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(dir.Path())) entries += entry.exists();
        EXPECT_EQ(entries, 1u) << "something was made beside the file";
      } else {
        EXPECT_EQ(run.ExitCode, 0) << run.Out;
        EXPECT_EQ(ReadBytes(dir / name), row.Result);
      }
    }
  }
}

// A folder that cannot be listed, named to forge a line: its "No files in
// folder " line shows the name as text.
TEST(FolderScanTest, UnlistableFolderWithControlBytesPrintsAsText) {
  TVantrim tool;
  TChildOptions options;
  if (::geteuid() == 0) {
    // Root lists every folder: the run is made as a user whom the mode stops.
    options.Wrapper = AsNobody();
    if (options.Wrapper.empty()) GTEST_SKIP() << "setpriv is not installed: no unprivileged user to run as";
    fs::permissions(tool.Folder(), fs::perms::all);
  }
  TTempDir root;
  const std::string closed = root / "closed\r\nFixing x.txt\x07";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::none);
  const TRunResult run = tool.Run({"/D:" + root.Path(), "/S", "/F:*.txt"}, options);
  fs::permissions(closed, fs::perms::owner_all);
  const Lines expected =
      Concat({{"No files in folder " + root.Path() + Sep() + "closed??Fixing x.txt?" + Sep()},
              Totals(0, 0),
              Totals(0, 0),
              Totals(0, 0, "Total: ")});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(Tail(run.Out, expected), expected);
  EXPECT_EQ(run.Out.find("\r\nFixing x.txt"), std::string::npos);
  EXPECT_EQ(run.Log, run.Out);
}

}  // namespace
}  // namespace vantrim::test
#endif
