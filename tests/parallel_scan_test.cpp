// Trees fixed by workers ahead of the scan: every byte of output and every file
// as a run on one thread leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/platform.h"
#include "support/run_output.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

// Every entry below root: its path relative to root and its bytes ("<folder>"
// for a folder), so two trees compare with their names and contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "<folder>" : ReadBytes(entry.path().string());
  }
  return tree;
}

// A tree in which the run meets what it writes itself: backups and
// deleted-lines files that the mask selects, stale deleted-lines files of an
// earlier run, names that an earlier file's backup takes over, two names of
// one file, unchanged files and files with nothing but blanks.
void MakeTree(const std::string& root) {
  for (int folder = 0; folder < 4; ++folder) {
    const std::string dir = root + Sep() + std::string("d") + std::to_string(folder);
    fs::create_directories(dir + Sep() + "deeper");
    for (int i = 0; i < 60; ++i) {
      const std::string name = std::string("f") + std::to_string(i) + ".txt";
      std::string text;
      switch (i % 5) {
        case 0: text = "kept\r\nkept too\r\n"; break;  // nothing to change
        case 1: text = "a\n\n b \n\t\nc\n"; break;
        case 2: text = "\r\n\r\n"; break;
        case 3: text = "x\r\n\r\ny"; break;
        case 4: text = std::string(300000, 'z') + "\n\n"; break;  // beyond the buffer
      }
      WriteBytes(dir + Sep() + name, text);
      if (i % 7 == 0)
        WriteBytes(dir + Sep() + std::string("f") + std::to_string(i) + "_Deleted.txt", "stale\r\n");
      if (i % 11 == 0) WriteBytes(dir + Sep() + "Copy of " + name, "old backup\r\n\r\n");
    }
    fs::create_hard_link(dir + Sep() + "f1.txt", dir + Sep() + "second name of f1.txt");
    WriteBytes(dir + Sep() + "deeper" + Sep() + "g.txt", "g\r\n\r\n");
  }
}

// line with every occurrence of root written as <root>.
std::string WithoutRoot(const std::string& line, const std::string& root) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = line.find(root, from)) != std::string::npos; from = at + root.size())
    out.append(line, from, at - from).append("<root>");
  return out.append(line, from, std::string::npos);
}

struct TTreeRun {
  std::vector<std::string> Out;
  int ExitCode = 0;
  std::map<std::string, std::string> Tree;
};

TTreeRun RunOn(const std::string& root, const std::string& jobs, const std::vector<std::string>& args) {
  TVantrim tool;
  TTreeRun result;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=" + jobs};
  std::vector<std::string> all = {"/D:" + root};
  all.insert(all.end(), args.begin(), args.end());
  TRunResult run = tool.Run(all, options);
  result.ExitCode = run.ExitCode;
  result.Out = NormalisedLines(run.Out);
  result.Tree = Snapshot(root);
  return result;
}

// A copy of the tree at from, made entry by entry in the order of their
// names, so that two copies list their folders alike.
void CopyTree(const std::string& from, const std::string& to) {
  for (const auto& [path, bytes] : Snapshot(from)) {
    const std::string target = to + Sep() + path;
    if (bytes == "<folder>") {
      fs::create_directories(target);
    } else {
      WriteBytes(target, bytes);
    }
  }
}

void ExpectSameRun(const TTreeRun& one, const std::string& oneRoot, const TTreeRun& many,
                   const std::string& manyRoot, int exitCode = 0) {
  EXPECT_EQ(one.ExitCode, exitCode);
  EXPECT_EQ(many.ExitCode, one.ExitCode);
  for (std::size_t i = 0; i < std::min(one.Out.size(), many.Out.size()); ++i) {
    // The folders' paths differ; the rest of each line may not.
    ASSERT_EQ(WithoutRoot(many.Out[i], manyRoot), WithoutRoot(one.Out[i], oneRoot)) << "line " << i;
  }
  ASSERT_EQ(many.Out.size(), one.Out.size());
  EXPECT_TRUE(many.Tree == one.Tree) << "the trees differ";
  for (const auto& [path, bytes] : many.Tree) EXPECT_EQ(path.find(platform::kTempPrefix), std::string::npos) << path;
}

TEST(ParallelScanTest, TreeThatMeetsItsOwnFilesEndsAsOnOneThread) {
  const std::vector<std::vector<std::string>> settings = {
      {"/S", "/F:*.txt", "/B", "/R"},
      {"/S", "/F:*.txt", "/R", "/L", "/T"},
      {"/S", "/F:f*", "/B:f", "/Upper"},
  };
  for (const auto& args : settings) {
    SCOPED_TRACE(args[3]);
    TTempDir serial, parallel;
    MakeTree(serial.Path());
    MakeTree(parallel.Path());
    ExpectSameRun(RunOn(serial.Path(), "1", args), serial.Path(), RunOn(parallel.Path(), "8", args),
                  parallel.Path());
    // A second run meets everything the first one wrote, on two copies of
    // the first one's result.
    TTempDir again, againParallel;
    CopyTree(serial.Path(), again.Path());
    CopyTree(serial.Path(), againParallel.Path());
    ExpectSameRun(RunOn(again.Path(), "1", args), again.Path(), RunOn(againParallel.Path(), "8", args),
                  againParallel.Path());
  }
}

// Two and more names (hard links) of one file, all selected, in one folder or
// spread over two: whichever worker meets which name first, and whichever
// name the committing thread holds while a worker reads another, every run
// ends as a run on one thread does. Run many times, since which worker has
// which name open when differs from run to run.
TEST(ParallelScanTest, NamesOfOneFileEndAsOnOneThread) {
  struct TCase {
    int Folders, Names, Others;
    bool Backup;
  };
  const TCase cases[] = {
      {1, 2, 0, false}, {1, 2, 0, true}, {1, 4, 6, false}, {2, 2, 0, false}, {2, 3, 6, true}};
  const auto make = [](const std::string& root, const TCase& c) {
    for (int f = 0; f < c.Folders; ++f) {
      const std::string dir = root + Sep() + "d" + std::to_string(f);
      fs::create_directory(dir);
      for (int i = 0; i < c.Others; ++i)
        WriteBytes(dir + Sep() + "other" + std::to_string(i) + ".txt", "x\r\ny\r\n");
    }
    const std::string first = root + Sep() + "d0" + Sep() + "name0.txt";
    WriteBytes(first, "first line\r\nsecond\r\n");
    for (int i = 1; i < c.Names; ++i)
      fs::create_hard_link(first, root + Sep() + "d" + std::to_string(i % c.Folders) + Sep() + "name" +
                                      std::to_string(i) + ".txt");
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Names) + " names in " + std::to_string(c.Folders) + " folders" +
                 (c.Backup ? " with /B" : ""));
    std::vector<std::string> args = {"/S", "/F:*.txt", "/Upper"};
    if (c.Backup) args.push_back("/B");
    TTempDir serial;
    make(serial.Path(), c);
    const TTreeRun one = RunOn(serial.Path(), "1", args);
    for (int run = 0; run < 12; ++run) {
      const std::string jobs = run % 3 == 2 ? "8" : "2";
      SCOPED_TRACE("run " + std::to_string(run) + " with VANTRIM_JOBS=" + jobs);
      TTempDir parallel;
      make(parallel.Path(), c);
      ExpectSameRun(one, serial.Path(), RunOn(parallel.Path(), jobs, args), parallel.Path());
      if (HasFailure()) return;
    }
  }
}

// A backup prefix that names a subfolder: the backups of the files listed
// before that subfolder are in it when the scan lists it, and are selected
// there in turn, and the backup of such a backup names a folder that is not
// there, which ends the run. With workers the run ends at the same file,
// with the same lines and the same tree.
TEST(ParallelScanTest, BackupPrefixNamingASubfolderEndsAsOnOneThread) {
  const auto make = [](const std::string& root) {
    for (int i = 0; i < 30; ++i)
      WriteBytes(root + Sep() + "f" + std::to_string(10 + i) + ".txt", "a\r\n\r\nb\r\n");
    fs::create_directory(root + Sep() + "old");
  };
  const std::vector<std::string> args = {"/S", "/F:*.txt", "/R", "/B:old" + Sep()};
  TTempDir serial, parallel;
  make(serial.Path());
  make(parallel.Path());
  bool fileFirst = false;
  for (const auto& entry : fs::directory_iterator(serial.Path())) {
    if (entry.path().filename() == "old") break;
    fileFirst = true;
  }
  ASSERT_TRUE(fileFirst) << "the scan lists the backup folder before every file";
  const TTreeRun one = RunOn(serial.Path(), "1", args);
  ExpectSameRun(one, serial.Path(), RunOn(parallel.Path(), "8", args), parallel.Path(), 1);
}

// Files whose backup names (an earlier run's backups) are selected too, each
// listed after its file (by the names' order, as Windows lists them, or as
// it falls), quick to filter while its file is long: the workers are done
// with the backup name while its file is still filtered. The backup of the
// file then replaces a name that a worker holds open, which a system that
// refuses to replace an open file (Windows) refuses, unless the fix ahead of
// that name lets go of it first.
TEST(ParallelScanTest, BackupNameWorkedOnAheadIsLetGoOfForTheBackup) {
  const std::string longText = LinesWithBlanks(100000, "a line of a long file", "\n", 7).Original;
  const auto make = [&](const std::string& root) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      WriteBytes(root + Sep() + name, longText);
      WriteBytes(root + Sep() + "z" + name, "old\r\n\r\n");
    }
  };
  const std::vector<std::string> args = {"/F:*.txt", "/R", "/B:z"};
  TTempDir serial, parallel;
  make(serial.Path());
  make(parallel.Path());
  ExpectSameRun(RunOn(serial.Path(), "1", args), serial.Path(), RunOn(parallel.Path(), "8", args),
                parallel.Path());
}

// Names that an earlier commit writes or removes in the folder of a later,
// clean file, whose work the workers have done before that commit: its
// deleted-lines name taken by a backup (and then removed as an earlier run's
// when the clean file's turn comes), the file itself replaced by a backup, or
// removed as a clean file's earlier deleted-lines file. Each relation in a
// folder of its own (no other commit writes there), for several numbers, made
// in both orders, so that some pairs are listed with the earlier file first
// whatever order the file system lists them in.
TEST(ParallelScanTest, NamesWrittenBeforeACleanFilesTurnEndAsOnOneThread) {
  struct TRelation {
    const char* Why;
    std::string Earlier, EarlierText, Later;  // the names with "#" for the number
  };
  const std::string changed = "a\r\n\r\nb\r\n", clean = "clean\r\n";
  const TRelation relations[] = {
      {"a backup takes the deleted-lines name", "a#_Deleted.txt", changed, "pa#.txt"},
      {"a backup takes the name", "b#.txt", changed, "pb#.txt"},
      {"an earlier deleted-lines file goes", "c#.txt", clean, "c#_Deleted.txt"},
  };
  const auto named = [](std::string pattern, int n) {
    return pattern.replace(pattern.find('#'), 1, std::to_string(n));
  };
  constexpr int kPairs = 16;
  const auto folderOf = [&](const std::string& root, const TRelation& r) {
    return root + Sep() + std::to_string(&r - relations);
  };
  const auto make = [&](const std::string& root) {
    for (const TRelation& r : relations) fs::create_directory(folderOf(root, r));
    for (int n = 0; n < kPairs; ++n) {
      for (const TRelation& r : relations) {
        const std::string earlier = folderOf(root, r) + Sep() + named(r.Earlier, n);
        const std::string later = folderOf(root, r) + Sep() + named(r.Later, n);
        if (n % 2 == 0) WriteBytes(earlier, r.EarlierText);
        WriteBytes(later, clean);
        if (n % 2 == 1) WriteBytes(earlier, r.EarlierText);
      }
    }
  };
  const std::vector<std::string> args = {"/S", "/F:*.txt", "/R", "/B:p"};
  TTempDir serial, parallel;
  make(serial.Path());
  make(parallel.Path());
  for (const TRelation& r : relations) {
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folderOf(serial.Path(), r)))
      listed.push_back(entry.path().filename().string());
    int earlierFirst = 0;
    for (int n = 0; n < kPairs; ++n) {
      const auto earlier = std::find(listed.begin(), listed.end(), named(r.Earlier, n));
      earlierFirst += earlier < std::find(listed.begin(), listed.end(), named(r.Later, n));
    }
    ASSERT_GT(earlierFirst, 0) << r.Why << ": the scan lists every later file first";
  }
  ExpectSameRun(RunOn(serial.Path(), "1", args), serial.Path(), RunOn(parallel.Path(), "8", args),
                parallel.Path());
}

// A fix that fails ends the run where a run on one thread ends: no file after
// it in the listing's order, nor a deleted-lines file or backup of one, has
// changed, and the work done ahead on them has left nothing behind.
TEST(ParallelScanTest, FailureAtOneFileLeavesEveryLaterFileAsItWas) {
  TTempDir dir;
  for (int i = 0; i < 80; ++i)
    WriteBytes(dir / (std::string("f") + std::to_string(100 + i) + ".txt"), "a\r\n\r\nb\r\n");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    listed.push_back(entry.path().filename().string());
  const std::size_t failing = 30;
  // Held for writing by this process: the tool cannot open it.
  platform::TFileHandle held =
      platform::OpenFile(dir / listed[failing], platform::TOpenMode::omAppendExisting);

  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=8"};
  TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/B"}, options);
  held = platform::TFileHandle();
  EXPECT_EQ(run.ExitCode, 1);
  const std::vector<std::string> lines = NormalisedLines(run.Out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "Fixing " + listed[failing]);
  EXPECT_EQ(lines[lines.size() - 3], "Program terminated due to an exception");
  EXPECT_EQ(lines[lines.size() - 2], "Total: " + std::to_string(failing + 1) + " Files processed");
  EXPECT_EQ(lines[lines.size() - 1], "Total: " + std::to_string(failing) + " Files changed");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string stem = listed[i].substr(0, listed[i].size() - 4);
    const bool fixed = i < failing;
    EXPECT_EQ(ReadBytes(dir / listed[i]), fixed ? "a\r\nb\r\n" : "a\r\n\r\nb\r\n") << listed[i];
    EXPECT_EQ(PathExists(dir / (stem + "_Deleted.txt")), fixed) << listed[i];
    EXPECT_EQ(PathExists(dir / ("Copy of " + listed[i])), fixed) << listed[i];
  }
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(platform::kTempPrefix)) << entry.path();
}

// A tree that is already clean is only read: no entry is made or removed in
// any folder, and every file keeps its bytes and its time, long files too.
TEST(ParallelScanTest, CleanTreeIsOnlyRead) {
  TTempDir dir;
  for (int folder = 0; folder < 3; ++folder) {
    const std::string sub = dir / (std::string("d") + std::to_string(folder));
    fs::create_directory(sub);
    for (int i = 0; i < 50; ++i) WriteBytes(sub + Sep() + std::to_string(i) + ".txt", "clean\nlines\n");
    WriteBytes(sub + Sep() + "big.txt", std::string(200000, 'q') + "\n");
    std::string lines;
    for (int i = 0; i < 200000; ++i) lines += "line of a long file\n";
    WriteBytes(sub + Sep() + "long.txt", lines);
  }
  const auto before = Snapshot(dir.Path());
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
    times[entry.path().string()] = entry.last_write_time();
  times[dir.Path()] = fs::last_write_time(dir.Path());
  for (const std::string jobs : {"1", "8"}) {
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    TRunResult run = tool.Run({"/D:" + dir.Path(), "/S", "/F:*.txt", "/B"}, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Out.find("Total: 156 Files processed\r\nTotal: 0 Files changed\r\n"), std::string::npos);
    EXPECT_TRUE(Snapshot(dir.Path()) == before);
    for (const auto& [path, time] : times)
      EXPECT_EQ(fs::last_write_time(path), time) << path << " with " << jobs;
  }
}

}  // namespace
}  // namespace vantrim::test

#ifndef _WIN32
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "support/child_process.h"
#include "support/fault_support.h"
#include "support/paused_console.h"
#include "support/strace_run.h"

namespace vantrim::test {
namespace {

// Files whose rewrite in place an earlier run left cut short, each with its
// result in a temporary file beside it that the mask selects too: the file
// finished at its turn takes its temporary file away, which the workers have
// read ahead (its text has nothing to change), so that the temporary file's
// turn finds it gone, as on one thread.
TEST(ParallelScanTest, TemporaryFileOfACutShortRewriteGoneBeforeItsTurnEndsAsOnOneThread) {
  const std::string old = "first\n\n\nsecond\n";
  const std::string result = "first\r\nsecond\r\nthird line\r\n";
  constexpr int kFiles = 8;
  const auto temp = [](int i) { return TempPrefixed("A0" + std::to_string(i) + ".tmp"); };
  const auto make = [&](const std::string& root) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = root + Sep() + "a" + std::to_string(i) + ".txt";
      if (i % 2 == 0) WriteBytes(file, result.substr(0, 10) + old.substr(10));
      WriteBytes(root + Sep() + temp(i), result);
      if (i % 2 == 1) WriteBytes(file, result.substr(0, 10) + old.substr(10));
      fs::permissions(root + Sep() + temp(i), fs::perms::owner_read | fs::perms::owner_write);
      if (!MarkCutShort(file, root + Sep() + temp(i), temp(i), old.size())) return false;
    }
    return true;
  };
  TTempDir serial, parallel;
  if (!make(serial.Path()) || !make(parallel.Path()))
    GTEST_SKIP() << "no user attributes on this file system";
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(serial.Path()))
    listed.push_back(entry.path().filename().string());
  int fileFirst = 0;
  for (int i = 0; i < kFiles; ++i)
    fileFirst += std::find(listed.begin(), listed.end(), "a" + std::to_string(i) + ".txt") <
                 std::find(listed.begin(), listed.end(), temp(i));
  ASSERT_GT(fileFirst, 0) << "the scan lists every temporary file before its file";
  const std::vector<std::string> args = {"/F:*.*", "/R"};
  ExpectSameRun(RunOn(serial.Path(), "1", args), serial.Path(), RunOn(parallel.Path(), "8", args),
                parallel.Path());
}

// The console refuses the Fixing line of a file that the workers have
// filtered already (the first rename of the run, the deleted-lines file of
// the first file, is held up until they have): the run ends there, and
// neither that file's new files nor those of the files after it stay
// behind; no file from it on has changed. On one thread alike.
TEST(FixPipelineStraceTest, FixingLineRefusedLeavesNoWorkAhead) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string strace = RunChild("sh", {"-c", "command -v strace"}).Out;
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const auto make = [](const std::string& root) {
    for (int i = 10; i < 30; ++i)
      WriteBytes(root + Sep() + "f" + std::to_string(i) + ".txt", "a\r\n\r\nb\r\n");
  };
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    TTempDir dir, dry;
    make(dir.Path());
    make(dry.Path());
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      listed.push_back(entry.path().filename().string());
    const std::size_t stop = 8;
    // Each console line is one write to the terminal: the Fixing line's is
    // the one that has as many lines before it as a run writes before it.
    TVantrim tool;
    const std::vector<std::string> lines = SplitLines(tool.Run({"/D:" + dry.Path(), "/F:*.txt", "/R"}).Out);
    const auto fixing = std::find(lines.begin(), lines.end(), "Fixing " + listed[stop]);
    ASSERT_NE(fixing, lines.end());
    const std::string write = std::to_string(fixing - lines.begin() + 1);
    TVantrim fresh;
    TConsoleChild run(
        strace.substr(0, strace.find('\n')),
        {"-f", "-qq", "-o", fresh.Folder() + "/calls", "-P", dir.Path(), "-P", "/proc/self/fd/1", "-e",
         "trace=write,renameat,renameat2", "-e", "inject=renameat,renameat2:delay_enter=1000000:when=1", "-e",
         "inject=write:error=EIO:when=" + write, "--", fresh.Exe(), "/D:" + dir.Path(), "/F:*.txt", "/R"},
        {"LC_ALL=C", "VANTRIM_JOBS=" + jobs,
         std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"});
    const TChildResult result = run.Finish();
    EXPECT_EQ(result.ExitCode, 1);
    const std::string deleted = listed[stop - 1].substr(0, listed[stop - 1].size() - 4) + "_Deleted.txt";
    const std::string totals = "Total: " + std::to_string(stop + 1) +
                               " Files processed\r\nTotal: " + std::to_string(stop) + " Files changed\r\n";
    EXPECT_TRUE(result.Out.ends_with("   (Deleted records were saved to \"" + deleted + "\")\r\n" +
                                     kTerminated + "\r\n" + totals))
        << result.Out;
    EXPECT_TRUE(ReadBytes(fresh.LogFile()).ends_with("Fixing " + listed[stop] + "\r\n" + totals));
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const std::string stem = listed[i].substr(0, listed[i].size() - 4);
      EXPECT_EQ(ReadBytes(dir / listed[i]), i < stop ? "a\r\nb\r\n" : "a\r\n\r\nb\r\n") << listed[i];
      EXPECT_EQ(PathExists(dir / (stem + "_Deleted.txt")), i < stop) << listed[i];
    }
  }
}

// A disk that cannot store the new files of a file and of every file after
// it (each fdatasync from that file's on, and every syncfs, fail with EIO):
// with workers, whose batch flushes fail, the run ends where and as a run on
// one thread ends, and every later file is as it was.
TEST(FixPipelineStraceTest, FailedFlushEndsTheRunAsOnOneThread) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::size_t failing = 7;
  // Each changed file flushes its deleted-lines file and its result.
  const std::string from = std::to_string(2 * failing + 1);
  std::map<std::string, TTreeRun> runs;
  std::map<std::string, std::string> roots;
  std::vector<std::unique_ptr<TTempDir>> dirs;
  std::vector<std::string> listed;  // the order in which the first run meets the files
  for (const std::string jobs : {"1", "8"}) {
    dirs.push_back(std::make_unique<TTempDir>());
    const std::string root = dirs.back()->Path();
    for (int i = 10; i < 30; ++i) WriteBytes(root + Sep() + "f" + std::to_string(i) + ".txt", "a\r\n\r\nb\r\n");
    if (listed.empty())
      for (const auto& entry : fs::directory_iterator(root)) listed.push_back(entry.path().filename().string());
    TTempDir logs;
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    options.Wrapper = RecordCalls(logs / "calls", "fdatasync,syncfs",
                                  {"-e", "inject=fdatasync:error=EIO:when=" + from + "+", "-e",
                                   "inject=syncfs:error=EIO"});
    const TRunResult run = tool.Run({"/D:" + root, "/F:*.txt", "/R"}, options);
    runs[jobs] = {NormalisedLines(run.Out), run.ExitCode, Snapshot(root)};
    roots[jobs] = root;
  }
  ExpectSameRun(runs["1"], roots["1"], runs["8"], roots["8"], 1);
  const std::vector<std::string>& lines = runs["1"].Out;
  ASSERT_GE(lines.size(), 4u);
  ASSERT_GT(listed.size(), failing);
  EXPECT_EQ(lines[lines.size() - 4], "Fixing " + listed[failing]);
  EXPECT_EQ(lines[lines.size() - 1], "Total: " + std::to_string(failing) + " Files changed");
}

}  // namespace
}  // namespace vantrim::test
#endif
