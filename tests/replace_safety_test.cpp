// The replacement of a fixed file, attacked where it is weakest: the process
// killed at each step of the fix and at random moments, another process
// appending to the file while it is fixed, a second run fixing the same file
// at the same time, and a full disk where space cannot be set aside. After
// each, the file is its original or its complete result, and no line and no
// original is lost.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "support/fault_support.h"
#include "support/paused_console.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/strace_run.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int kKilled = 128 + 9;

// Empties folder and writes files (name, bytes) into it.
void Lay(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) WriteBytes(folder + "/" + name, bytes);
}

// The lines of a run from the fix of a.txt on, when the fix fails after its
// count lines and the catch-all ends the run; saved when it failed after its
// deleted-lines file was in place.
Lines FailedAfterTheReport(const TText& text, bool saved) {
  Lines lines = {"Fixing a.txt", "    Records in = " + std::to_string(text.In),
                 "    Records out = " + std::to_string(text.Out), "    Records changed = 0",
                 "Records deleted = " + std::to_string(text.In - text.Out)};
  if (saved) lines.push_back("   (Deleted records were saved to \"a_Deleted.txt\")");
  lines.insert(lines.end(), {kTerminated, "Total: 1 Files processed", "Total: 1 Files changed"});
  return lines;
}

// Writes bytes at offset of path (appends when offset is negative).
void WriteInto(const std::string& path, const std::string& bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | (offset < 0 ? O_APPEND : 0) | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t put =
      offset < 0 ? ::write(fd, bytes.data(), bytes.size()) : ::pwrite(fd, bytes.data(), bytes.size(), offset);
  ::close(fd);
  ASSERT_EQ(put, static_cast<ssize_t>(bytes.size()));
}

// ---------------------------------------------------------------- killed at each step

// The calls by which a fix changes what a folder holds, or on its way to it.
const std::string kSteps =
    "openat,write,pwrite64,writev,ftruncate,fallocate,fsync,fdatasync,close,rename,renameat,renameat2,"
    "link,linkat,unlink,unlinkat,fchmod,fchown,fsetxattr,copy_file_range,sendfile,flock,utimensat";

struct TKillCase {
  const char* Name;
  std::string Original;
  std::string OldDeletedLines;  // left by an earlier run; "" for none
  std::vector<std::string> Switches;
  // Owned by user and group 65534, with an extended attribute and mode 640:
  // what the file keeps through its replacement.
  bool Foreign = false;
};

void PrintTo(const TKillCase& c, std::ostream* os) { *os << c.Name; }

class StraceKillTest : public ::testing::TestWithParam<TKillCase> {};

// True when the original is whole in the backup, or (a kill between the
// exchange that put the result in place and the rename of the original to the
// backup's name) in a temporary file beside it.
bool OriginalKept(const std::string& folder, const std::string& backup, const std::string& original,
                  bool& inTemp) {
  inTemp = false;
  if (PathExists(backup) && ReadBytes(backup) == original) return true;
  for (const std::string& temp : TempFilesIn(folder)) inTemp = inTemp || ReadBytes(temp) == original;
  return inTemp;
}

// A recording run names every call that the fix of a file of one name makes
// in its folder; the same run is then killed as it enters each of them in
// turn. After every kill the file is its original or its whole result (and
// then the original is whole in the backup, or, at the one step between the
// exchange and the backup's rename, in a temporary file); the same command run
// again then ends normally with the result in the file and the original kept.
TEST_P(StraceKillTest, FileIsWholeAfterAKillAtEachStep) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TKillCase& c = GetParam();
  if (c.Foreign && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TTempDir dir;
  TTempDir logs;
  const std::string file = dir / "a.txt";
  const std::string backup = dir / "Copy of a.txt";
  auto lay = [&] {
    std::vector<std::pair<std::string, std::string>> files = {{"a.txt", c.Original}};
    if (!c.OldDeletedLines.empty()) files.emplace_back("a_Deleted.txt", c.OldDeletedLines);
    Lay(dir.Path(), files);
    if (c.Foreign) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "kept", 4, 0), 0);
    }
  };
  // The file as the user sees it besides its bytes: owner, mode, attribute.
  auto identity = [&] {
    struct stat st {};
    char origin[16] = {};
    if (::stat(file.c_str(), &st) != 0) return std::string("gone");
    const ssize_t n = ::getxattr(file.c_str(), "user.origin", origin, sizeof origin);
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
           std::to_string(st.st_mode & 07777) + " " +
           std::string(origin, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  std::vector<std::string> args = {"/F:" + file};
  args.insert(args.end(), c.Switches.begin(), c.Switches.end());
  TVantrim tool;

  // A log beside the tool from an earlier run would spare an opening call.
  lay();
  fs::remove(tool.LogFile());
  // One thread, so that every run makes its calls in the same order.
  TChildOptions record;
  record.Env = {"VANTRIM_JOBS=1"};
  record.Wrapper = RecordCalls(logs / "calls", kSteps);
  const std::string before = identity();
  ASSERT_EQ(tool.Run(args, record).ExitCode, 0);
  const std::string result = ReadBytes(file);
  EXPECT_EQ(identity(), before);
  ASSERT_NE(result, c.Original);
  std::vector<TTracedCall> steps;
  for (const TTracedCall& call : RecordedCalls(logs / "calls"))
    if (call.Line.find("<" + dir.Path()) != std::string::npos) steps.push_back(call);
  ASSERT_GT(steps.size(), 5u) << "strace recorded no calls in the folder";

  int keptInTemp = 0;
  for (const TTracedCall& step : steps) {
    SCOPED_TRACE("killed at " + step.Line);
    lay();
    fs::remove(tool.LogFile());
    TChildOptions kill;
    kill.Env = {"VANTRIM_JOBS=1"};
    kill.Wrapper = KillAt(step, logs / "killed", kSteps);
    ASSERT_EQ(tool.Run(args, kill).ExitCode, kKilled) << "the run did not make that call again";
    ASSERT_TRUE(SameStep(RecordedCalls(logs / "killed").back(), step))
        << "killed at another call: " << RecordedCalls(logs / "killed").back().Line;
    const std::string now = ReadBytes(file);
    EXPECT_TRUE(now == c.Original || now == result) << "the file is neither its original nor its result";
    EXPECT_EQ(identity(), before);
    bool inTemp = false;
    if (now == result) {
      EXPECT_TRUE(OriginalKept(dir.Path(), backup, c.Original, inTemp)) << "the original is lost";
      keptInTemp += inTemp;
    }

    const TRunResult again = tool.Run(args);
    EXPECT_EQ(again.ExitCode, 0) << again.Out;
    EXPECT_TRUE(ReadBytes(file) == result) << "the second run did not finish the fix";
    EXPECT_EQ(identity(), before);
    bool stillInTemp = false;
    EXPECT_TRUE(OriginalKept(dir.Path(), backup, c.Original, stillInTemp)) << "the original is lost";
    EXPECT_EQ(stillInTemp, inTemp);
  }
  EXPECT_EQ(keptInTemp, 1) << "the original was left outside the backup at more than that one step";
}

std::vector<TKillCase> KillCases() {
  std::string trailing;
  for (int i = 0; i < 3000; ++i) trailing += "a line with blanks after it   \r\n";
  return {
      // Several blocks of output, lines dropped, a backup.
      {"LinesDropped", LinesWithBlanks(20000, "a line of the file", "\r\n", 50).Original, "", {"/R", "/B"}},
      // Nothing dropped, so an earlier run's deleted-lines file is removed.
      {"TrimmedOverOldDeletedLines", trailing, "dropped by an earlier run\r\n", {"/R", "/T", "/B"}},
      // What the file keeps is given to the temporary file before it replaces it.
      {"OtherOwnerWithAttribute", LinesWithBlanks(2000, "a line", "\n", 7).Original, "", {"/R", "/B"}, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Steps, StraceKillTest, ::testing::ValuesIn(KillCases()), RowName<TKillCase>);

// ---------------------------------------------------------------- the temporary file's last steps

// A call on the temporary file that is made to fail.
struct TFailingCall {
  std::string Name;
  // The file is long enough for its result's writeback to be started while
  // the result is written.
  bool Long = false;
};

void PrintTo(const TFailingCall& c, std::ostream* os) { *os << c.Name; }

class StraceTempFileTest : public ::testing::TestWithParam<TFailingCall> {};

// The filtered text of a file of one name is flushed to the disk and closed
// before it takes the file's place, and a failure of either, or of a start of
// its writeback on the way, is a failure of the fix: strace makes that call on
// the temporary file fail with EIO. The file keeps its bytes, nothing is put
// in place, and nothing is left.
TEST_P(StraceTempFileTest, FailedFlushOrCloseLeavesTheFileAsItWas) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string& failing = GetParam().Name;
  std::string original = LfText().Original;
  while (GetParam().Long && original.size() < (12 << 20)) original += original;
  TTempDir dir;
  TTempDir logs;
  const std::string file = dir / "a.txt";
  const std::vector<std::string> args = {"/F:" + file, "/R", "/B"};
  const std::string set = "fdatasync,close,sync_file_range";
  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=1"};
  Lay(dir.Path(), {{"a.txt", original}});
  options.Wrapper = RecordCalls(logs / "calls", set);
  ASSERT_EQ(tool.Run(args, options).ExitCode, 0);
  // The flush of the temporary file, its close after that, and the first
  // start of its writeback.
  const std::vector<TTracedCall> calls = RecordedCalls(logs / "calls");
  auto onTemp = [&](const char* name) {
    return [name](const TTracedCall& call) {
      return call.Name == name && call.Line.find("/" + TempPrefixed("")) != std::string::npos;
    };
  };
  auto flush = std::find_if(calls.begin(), calls.end(), onTemp("fdatasync"));
  ASSERT_NE(flush, calls.end()) << "the temporary file was not flushed";
  auto close = std::find_if(flush, calls.end(), [&](const TTracedCall& call) {
    return call.Name == "close" &&
           call.Line.find(flush->Line.substr(
               flush->Line.find('<'), flush->Line.find('>') - flush->Line.find('<'))) != std::string::npos;
  });
  ASSERT_NE(close, calls.end());
  auto started = std::find_if(calls.begin(), calls.end(), onTemp("sync_file_range"));
  ASSERT_EQ(started != calls.end(), GetParam().Long)
      << "writeback started for a short file, or not for a long one";
  const TTracedCall& call = failing == "fdatasync" ? *flush : failing == "close" ? *close : *started;

  Lay(dir.Path(), {{"a.txt", original}});
  fs::remove(tool.LogFile());
  options.Wrapper =
      RecordCalls(logs / "failed", set,
                  {"-e", "inject=" + call.Name + ":error=EIO:when=" + std::to_string(call.Ordinal)});
  const TRunResult run = tool.Run(args, options);
  const Lines tail = {"Fixing a.txt", kTerminated, "Total: 1 Files processed", "Total: 0 Files changed"};
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(LastLines(run.Out, tail), tail);
  EXPECT_TRUE(ReadBytes(file) == original);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << "something was left or put in place";
}

INSTANTIATE_TEST_SUITE_P(Calls, StraceTempFileTest,
                         ::testing::Values(TFailingCall{"fdatasync"}, TFailingCall{"close"},
                                           TFailingCall{"sync_file_range", true}),
                         RowName<TFailingCall>);

// ---------------------------------------------------------------- killed in the copy in place

// A file with a second name is rewritten in place, with /B. Told that the
// system cannot copy between files itself (copy_file_range fails), the tool
// writes the copy block by block; it is killed as it enters the middle one of
// the writes into the file, so the file is left part rewritten.
class StraceInPlaceKillTest : public ::testing::Test {
 protected:
  void KillInTheMiddleOfTheCopy() {
    if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    if (AnotherUsersFile && (::geteuid() != 0 || AsNobody().empty()))
      GTEST_SKIP() << "running as another user needs root and setpriv";
    Lay();
    const std::vector<TTracedCall> writes = WritesInto(File, Args, kWrites);
    ASSERT_GE(writes.size(), 3u) << "the file was not written block by block";
    Lay();
    ASSERT_EQ(
        Tool.Run(Args, Traced(KillAt(writes[writes.size() / 2], Logs / "killed", kWrites, kNoKernelCopy)))
            .ExitCode,
        kKilled);
    Cut = ReadBytes(File);
    ASSERT_NE(Cut, Text.Original);
    ASSERT_NE(Cut, Result);
  }
  // The calls of a whole run of args in set that write into or change path,
  // the copy written block by block; Result is what the run makes of the file.
  std::vector<TTracedCall> WritesInto(const std::string& path, const std::vector<std::string>& args,
                                      const std::string& set) {
    EXPECT_EQ(Tool.Run(args, Traced(RecordCalls(Logs / "calls", set, kNoKernelCopy))).ExitCode, 0);
    Result = ReadBytes(File);
    std::vector<TTracedCall> writes;
    for (const TTracedCall& call : RecordedCalls(Logs / "calls"))
      if (call.Line.find("<" + path) != std::string::npos && call.Name != "copy_file_range")
        writes.push_back(call);
    return writes;
  }
  // Options that run the tool on one thread under the strace wrapper given,
  // as the other user where the case says so.
  TChildOptions Traced(std::vector<std::string> wrapper) const {
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=1"};
    if (AnotherUsersFile) {
      const std::vector<std::string> nobody = AsNobody();
      wrapper.insert(wrapper.end(), nobody.begin(), nobody.end());
    }
    options.Wrapper = wrapper;
    return options;
  }
  void Lay() {
    fs::remove(Tool.LogFile());
    vantrim::test::Lay(Dir.Path(), {{"a.txt", Text.Original}});
    if (AnotherUsersFile) {
      // Root's file, which the other user may write: its owner cannot be
      // given to a new file, so it is rewritten in place.
      fs::permissions(Dir.Path(), fs::perms::all);
      fs::permissions(Tool.Folder(), fs::perms::all);
      fs::permissions(
          File, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    } else {
      fs::create_hard_link(File, Dir / "second name");
    }
  }
  // Whether a temporary file beside the file holds its whole result.
  bool ResultBeside() const {
    bool whole = false;
    for (const std::string& temp : TempFilesIn(Dir.Path())) whole = whole || ReadBytes(temp) == Result;
    return whole;
  }

  const std::string kWrites = "write,pwrite64,copy_file_range";
  const std::vector<std::string> kNoKernelCopy = {"-e", "inject=copy_file_range:error=ENOSYS"};
  bool AnotherUsersFile = false;
  const TText Text = LinesWithBlanks(60000, "a line of a file rewritten in place", "\n", 7);
  TTempDir Dir;
  TTempDir Logs;
  TVantrim Tool;
  const std::string File = Dir / "a.txt";
  const std::string Backup = Dir / "Copy of a.txt";
  const std::vector<std::string> Args = {"/F:" + File, "/R", "/B"};
  std::string Result, Cut;
};

// What the kill leaves: a temporary file with the whole result beside the
// part rewritten file, and the complete backup and deleted-lines file.
TEST_F(StraceInPlaceKillTest, PartRewrittenFileHasItsResultBesideIt) {
  KillInTheMiddleOfTheCopy();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_TRUE(ResultBeside()) << "no temporary file holds the result";
  EXPECT_TRUE(ReadBytes(Backup) == Text.Original) << "the backup is not complete";
  EXPECT_TRUE(ReadBytes(Dir / "a_Deleted.txt") == Text.Dropped);
}

// The same command run again after such a kill first finishes the cut
// rewrite from the temporary file that holds its result, then fixes the file
// as it then is (nothing left to change), so the backup keeps the original
// and the deleted-lines file the killed run's dropped lines.
TEST_F(StraceInPlaceKillTest, SecondRunKeepsTheOriginal) {
  KillInTheMiddleOfTheCopy();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(Tool.Run(Args).ExitCode, 0);
  EXPECT_TRUE(ReadBytes(File) == Result) << "the cut rewrite was not finished";
  EXPECT_TRUE(ReadBytes(Backup) == Text.Original) << "the original is lost";
  EXPECT_TRUE(PathExists(Dir / "a_Deleted.txt") && ReadBytes(Dir / "a_Deleted.txt") == Text.Dropped)
      << "the dropped lines are lost";
  EXPECT_TRUE(TempFilesIn(Dir.Path()).empty());
}

// A line that another program appends to the part rewritten file after the
// kill is not thrown away by a copy of the result over it: the run is refused
// and leaves both as they are.
TEST_F(StraceInPlaceKillTest, LineAppendedAfterTheCutIsKept) {
  KillInTheMiddleOfTheCopy();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string line = "appended after the kill\n";
  WriteInto(File, line, -1);
  const TRunResult again = Tool.Run(Args);
  EXPECT_EQ(again.ExitCode, 1) << again.Out;
  EXPECT_TRUE(ReadBytes(File) == Cut + line) << "the appended line is lost";
  EXPECT_TRUE(ResultBeside()) << "the result beside the file is lost";
  EXPECT_TRUE(ReadBytes(Backup) == Text.Original);
}

// The run that finishes the cut rewrite is killed in turn, at each call by
// which it writes or removes something in the folder; the next run still
// finishes it, with the original kept in the backup. A kill just before the
// temporary file goes (its mark went first) leaves it over, as a kill leaves
// temporary files elsewhere.
TEST_F(StraceInPlaceKillTest, FinishingCutShortIsFinishedByTheNextRun) {
  const std::string set =
      "write,pwrite64,copy_file_range,ftruncate,fallocate,fremovexattr,unlinkat,utimensat,fchmod";
  KillInTheMiddleOfTheCopy();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string result = Result;
  std::vector<TTracedCall> steps;
  for (const TTracedCall& call : WritesInto(Dir.Path(), Args, set))
    if (call.Name != "write" || call.Line.find("<" + File) != std::string::npos) steps.push_back(call);
  ASSERT_TRUE(ReadBytes(File) == result);
  ASSERT_GE(steps.size(), 4u) << "the finishing made too few calls";
  for (const TTracedCall& step : steps) {
    SCOPED_TRACE("finishing killed at " + step.Line);
    KillInTheMiddleOfTheCopy();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Tool.Run(Args, Traced(KillAt(step, Logs / "killed", set, kNoKernelCopy))).ExitCode, kKilled);
    const TRunResult last = Tool.Run(Args);
    EXPECT_EQ(last.ExitCode, 0) << last.Out;
    EXPECT_TRUE(ReadBytes(File) == result) << "the rewrite was not finished";
    EXPECT_TRUE(ReadBytes(Backup) == Text.Original) << "the original is lost";
    const bool atTheRemoval = step.Name == "unlinkat" && step.Line.find(platform::kTempPrefix) != std::string::npos;
    EXPECT_EQ(TempFilesIn(Dir.Path()).size(), atTheRemoval ? 1u : 0u);
    EXPECT_EQ(::getxattr(File.c_str(), "user.vantrim.rewrite", nullptr, 0), -1);
  }
}

// Another user's file of one name that the running user may write is
// rewritten in place too, and marked: after a kill in its middle the same
// command with /B finishes it, so the backup keeps the original.
class StraceForeignInPlaceKillTest : public StraceInPlaceKillTest {
 protected:
  StraceForeignInPlaceKillTest() { AnotherUsersFile = true; }
};

TEST_F(StraceForeignInPlaceKillTest, SecondRunWithBackupKeepsTheOriginal) {
  KillInTheMiddleOfTheCopy();
  if (HasFatalFailure() || IsSkipped()) return;
  TChildOptions asNobody;
  asNobody.Wrapper = AsNobody();
  const TRunResult again = Tool.Run(Args, asNobody);
  EXPECT_EQ(again.ExitCode, 0) << again.Out;
  EXPECT_TRUE(ReadBytes(File) == Result) << "the cut rewrite was not finished";
  EXPECT_TRUE(ReadBytes(Backup) == Text.Original) << "the original is lost";
  EXPECT_TRUE(TempFilesIn(Dir.Path()).empty());
}

// ---------------------------------------------------------------- killed at random moments

// A file of some 20 MB and one name, killed at moments spread over a whole
// run: whatever the moment, the file is its original or its result, and the
// same command run again finishes the fix with the original kept (in the
// backup, or after a kill just after the exchange in a temporary file).
TEST(KillMomentTest, LargeFileIsWholeAfterSigkillDuringItsFix) {
  constexpr int kKills = 6;
  const TText text = LinesWithBlanks(800000, "a line of a large file", "\r\n", 9);
  TTempDir dir;
  const std::string file = dir / "a.txt";
  const std::string backup = dir / "Copy of a.txt";
  const std::vector<std::string> args = {"/F:" + file, "/R", "/B"};
  TVantrim tool;

  Lay(dir.Path(), {{"a.txt", text.Original}});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(tool.Run(args).ExitCode, 0);
  const auto runTime = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ReadBytes(file) == text.Filtered);

  int struck = 0;
  for (int kill = 1; kill <= kKills; ++kill) {
    const auto moment = runTime * kill / (kKills + 1);
    SCOPED_TRACE("killed after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(moment).count()) +
                 " us");
    Lay(dir.Path(), {{"a.txt", text.Original}});
    TStartedChild child(tool.Exe(), args, {"LC_ALL=C"}, TStartedChild::TOutput::toDiscarded);
    std::this_thread::sleep_for(moment);
    child.Kill();
    struck += child.Finish().ExitCode == kKilled;
    const std::string now = ReadBytes(file);
    EXPECT_TRUE(now == text.Original || now == text.Filtered)
        << "the file is neither its original nor its result";

    EXPECT_EQ(tool.Run(args).ExitCode, 0);
    EXPECT_TRUE(ReadBytes(file) == text.Filtered) << "the second run did not finish the fix";
    bool inTemp = false;
    EXPECT_TRUE(OriginalKept(dir.Path(), backup, text.Original, inTemp)) << "the original is lost";
  }
  // Unless some kill struck while the run was going, the test proves nothing.
  EXPECT_GT(struck, 0);
}

// ---------------------------------------------------------------- changed by another process

// Large enough that the fix is still filtering when the console stops after
// its "Fixing" line; it stands still then before its report, with the whole
// file read and nothing replaced yet.
const TText& LargeText() {
  static const TText text = LinesWithBlanks(1000000, "a line that another process keeps", "\r\n", 10);
  return text;
}

const std::vector<std::string> kOneWorker = {"LC_ALL=C", "VANTRIM_JOBS=1"};

// Pauses run's console after its "Fixing" line. With the large file the
// pause lands before the report, when all of the fix but the report, backup
// and replacement is done.
::testing::AssertionResult PausedBeforeTheReport(TConsoleChild& run) {
  const std::string pending = run.PauseAfter("Fixing a.txt");
  if (pending == "    Records in = " + std::to_string(LargeText().In) + "\r\n")
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the console stopped too late: the run stands at \"" << pending << "\"";
}

// Another process changes the file after the fix has read it: appends a line,
// rewrites a few bytes in place, replaces it with a file of its own, or
// removes it. The fix fails, the file is left as the other process made it,
// and no temporary file remains.
TEST(ConcurrentChangeTest, ChangeByAnotherProcessDuringTheFixIsKept) {
  enum class TChange { tcAppend, tcRewrite, tcReplace, tcRemove };
  for (const TChange change :
       {TChange::tcAppend, TChange::tcRewrite, TChange::tcReplace, TChange::tcRemove}) {
    const char* const kNames[] = {"appended", "rewritten in place", "replaced", "removed"};
    SCOPED_TRACE(kNames[static_cast<int>(change)]);
    TTempDir dir;
    const std::string file = dir / "a.txt";
    WriteBytes(file, LargeText().Original);
    std::string expected = LargeText().Original;
    TVantrim tool;
    TConsoleChild run(tool.Exe(), {"/F:" + file, "/R"}, kOneWorker);
    ASSERT_TRUE(PausedBeforeTheReport(run));
    switch (change) {
      case TChange::tcAppend:
        expected += "appended by another process\r\n";
        WriteInto(file, "appended by another process\r\n", -1);
        break;
      case TChange::tcRewrite:
        expected.replace(0, 8, "CHANGED!");
        WriteInto(file, "CHANGED!", 0);
        break;
      case TChange::tcReplace:
        expected = "written by another process\r\n";
        WriteBytes(dir / "other.new", expected);
        fs::rename(dir / "other.new", file);
        break;
      case TChange::tcRemove: fs::remove(file); break;
    }
    const TChildResult result = run.Finish();

    // Found before anything is put in place.
    const Lines tail = FailedAfterTheReport(LargeText(), false);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_LINES_EQ(LastLines(result.Out, tail), tail);
    if (change == TChange::tcRemove) {
      EXPECT_FALSE(PathExists(file)) << "the removed file came back";
    } else {
      EXPECT_TRUE(ReadBytes(file) == expected) << "the other process's change is lost";
    }
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    EXPECT_FALSE(PathExists(dir / "a_Deleted.txt")) << "dropped lines saved for a fix that failed";
  }
}

// What another program does to the file while a run stands still.
enum class TAct {
  taOpensForWriting,  // opens it for writing, and writes a line once the run is over
  taAppends,          // appends a line at once
  taSavesByRename,    // an editor's save: a new file renamed over it
};

// The row name of an act, for the tests' names and for what a failure prints.
std::string ActName(TAct act) {
  return act == TAct::taOpensForWriting ? "Writer" : act == TAct::taAppends ? "Appender" : "Save";
}

void PrintTo(TAct act, std::ostream* os) { *os << ActName(act); }

// Does act to file; returns the descriptor of a writer that is to write once
// the run is over (-1 for none), and makes expected what the file is to hold.
// A writer's opening waits until the run lets go of its lease on the file:
// as the run stands still, it must have done so at once.
int Act(TAct act, const std::string& file, std::string& expected) {
  switch (act) {
    case TAct::taOpensForWriting: {
      auto opening = std::async(std::launch::async,
                                [&] { return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); });
#ifndef VANTRIM_SANITIZE_THREAD
      // ThreadSanitizer holds a signal back until the thread leaves the call it
      // waits in (a paused console's write): there the run lets go only then.
      EXPECT_EQ(opening.wait_for(std::chrono::seconds(20)), std::future_status::ready)
          << "the writer waited for the run to let go of the file";
#endif
      const int fd = opening.get();
      EXPECT_GE(fd, 0);
      expected += "written by a writer\r\n";
      return fd;
    }
    case TAct::taAppends:
      expected += "appended by another program\r\n";
      WriteInto(file, "appended by another program\r\n", -1);
      return -1;
    case TAct::taSavesByRename: {
      const std::string saved = file + ".swp";
      expected = "saved by an editor\r\n";
      WriteBytes(saved, expected);
      fs::rename(saved, file);
      return -1;
    }
  }
  return -1;
}

// Lets the writer that Act opened write its line, and closes it.
void WriteAndClose(int fd) {
  if (fd < 0) return;
  const std::string line = "written by a writer\r\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
}

class OtherProgramTest : public ::testing::TestWithParam<TAct> {};

// A program opens the file for writing while the run stands still after
// reading it, or an editor saves it by a rename: the fix fails before it puts
// anything in place, and the file at its name is the other program's, its
// writer's later line in it.
TEST_P(OtherProgramTest, FileAtItsNameIsTheOtherPrograms) {
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, LargeText().Original);
  TVantrim tool;
  TConsoleChild run(tool.Exe(), {"/F:" + file, "/R", "/B"}, kOneWorker);
  ASSERT_TRUE(PausedBeforeTheReport(run));
  std::string expected = LargeText().Original;
  const int writer = Act(GetParam(), file, expected);
  const TChildResult result = run.Finish();
  WriteAndClose(writer);

  const Lines tail = FailedAfterTheReport(LargeText(), false);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(LastLines(result.Out, tail), tail);
  EXPECT_TRUE(ReadBytes(file) == expected) << "the other program's file is not at its name";
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
  EXPECT_FALSE(PathExists(dir / "Copy of a.txt"));
  EXPECT_FALSE(PathExists(dir / "a_Deleted.txt"));
}

INSTANTIATE_TEST_SUITE_P(Acts, OtherProgramTest,
                         ::testing::Values(TAct::taOpensForWriting, TAct::taSavesByRename),
                         [](const ::testing::TestParamInfo<TAct>& row) { return ActName(row.param); });

// Runs tool with args on one thread (as user 65534 when asNobody) under
// strace, which holds it for a few seconds as it enters the first call of set
// that chosen picks from a recording run; act runs in that window. faults are
// further strace options for both runs; lay makes the files anew before each.
TChildResult RunHeldAt(const TVantrim& tool, const std::vector<std::string>& args, const std::string& set,
                       const std::function<bool(const TTracedCall&)>& chosen, bool asNobody,
                       const std::vector<std::string>& faults, const std::function<void()>& lay,
                       const std::function<void()>& act) {
  TTempDir logs;
  std::vector<std::string> nobody = asNobody ? AsNobody() : std::vector<std::string>{};
  lay();
  TChildOptions record;
  record.Env = {"VANTRIM_JOBS=1"};
  record.Wrapper = RecordCalls(logs / "calls", set, faults);
  record.Wrapper.insert(record.Wrapper.end(), nobody.begin(), nobody.end());
  EXPECT_EQ(tool.Run(args, record).ExitCode, 0) << "the recording run failed";
  const std::vector<TTracedCall> calls = RecordedCalls(logs / "calls");
  const auto call = std::find_if(calls.begin(), calls.end(), chosen);
  if (call == calls.end()) {
    ADD_FAILURE() << "the recording run made no such call";
    return {};
  }
  lay();
  fs::remove(tool.LogFile());
  std::vector<std::string> command = DelayAt(*call, logs / "held", set, 5, faults);
  command.insert(command.end(), nobody.begin(), nobody.end());
  command.push_back(tool.Exe());
  command.insert(command.end(), args.begin(), args.end());
  // The wrapper begins with env, started here by its path.
  TStartedChild run("/usr/bin/" + command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                    kOneWorker, TStartedChild::TOutput::toStalled);
  EXPECT_TRUE(WaitForCall(logs / "held", *call)) << "the run did not come to " << call->Line;
  act();
  return run.Finish();
}

class StraceOtherProgramTest : public ::testing::TestWithParam<TAct> {};

// The same just before the replacement: the dropped lines are in place, and
// the run is held as it enters the exchange that puts the result in place.
// What it then finds under the temporary name is not the file that was read,
// or the file has a writer now: it gives the file back and fails, and the
// file at its name is the other program's; nothing is backed up, and the
// dropped lines are taken back, the earlier run's deleted-lines file put back
// under its name.
TEST_P(StraceOtherProgramTest, FileAtItsNameIsTheOtherPrograms) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TText& text = LfText();
  TTempDir dir;
  const std::string file = dir / "a.txt";
  TVantrim tool;
  std::string expected = text.Original;
  int writer = -1;
  const TChildResult result = RunHeldAt(
      tool, {"/F:" + file, "/R", "/B"}, "renameat2",
      [](const TTracedCall& call) { return call.Line.find("\"a.txt\", RENAME_EXCHANGE") != std::string::npos; },
      false,
      {},
      [&] {
        vantrim::test::Lay(dir.Path(), {{"a.txt", text.Original}, {"a_Deleted.txt", "an earlier run's\r\n"}});
      },
      [&] { writer = Act(GetParam(), file, expected); });
  WriteAndClose(writer);

  const Lines tail = FailedAfterTheReport(text, false);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(LastLines(result.Out, tail), tail);
  EXPECT_TRUE(ReadBytes(file) == expected) << "the other program's file is not at its name";
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
  EXPECT_FALSE(PathExists(dir / "Copy of a.txt"));
  EXPECT_EQ(ReadBytes(dir / "a_Deleted.txt"), "an earlier run's\r\n");
}

INSTANTIATE_TEST_SUITE_P(Acts, StraceOtherProgramTest,
                         ::testing::Values(TAct::taOpensForWriting, TAct::taSavesByRename),
                         [](const ::testing::TestParamInfo<TAct>& row) { return ActName(row.param); });

struct TAfterBackupCase {
  const char* Name;
  bool AnotherUsersFile;  // user 65534 fixes root's file, which she may write: in place, with no lease
  bool NoExchange;        // the system cannot exchange two names there, as on some file systems
  TAct Act;
  bool TwoNames = false;       // rewritten in place
  bool EarlierBackup = false;  // an earlier run's backup is at the backup's name
};

void PrintTo(const TAfterBackupCase& c, std::ostream* os) { *os << c.Name; }

class StraceChangeAfterTheBackupTest : public ::testing::TestWithParam<TAfterBackupCase> {};

// Where the file is replaced the way that makes its backup first (rewritten
// in place; renamed over where names cannot be exchanged), another program
// changes it, or opens it for writing, as the backup is put in place (the run
// is held as it enters that rename). The fix fails before the file is
// replaced or changed (a rewrite in place finds the writer before it
// begins): the other program's change is at its name, and the dropped lines
// are taken back. A file that only gained a writer is still its original, so
// its backup is taken back and not told, an earlier run's backup put back as
// it was; otherwise the backup holds the original and is told, an earlier
// run's kept beside it under a temporary name. Nothing else is left.
TEST_P(StraceChangeAfterTheBackupTest, ChangeIsKept) {
  const TAfterBackupCase& c = GetParam();
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  if (c.AnotherUsersFile && (::geteuid() != 0 || AsNobody().empty()))
    GTEST_SKIP() << "running as another user needs root and setpriv";
  const TText& text = LfText();
  TTempDir dir;
  const std::string folder = dir.Path();
  const std::string file = folder + "/a.txt";
  const std::string backup = folder + "/Copy of a.txt";
  const std::string earlier = "an earlier run's backup\r\n";
  TVantrim tool;
  auto lay = [&] {
    vantrim::test::Lay(folder, {{"a.txt", text.Original}});
    if (c.EarlierBackup) WriteBytes(backup, earlier);
    if (c.TwoNames) fs::create_hard_link(file, folder + "/second name");
    if (c.AnotherUsersFile) {
      fs::permissions(folder, fs::perms::all);
      fs::permissions(tool.Folder(), fs::perms::all);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
  };
  const std::vector<std::string> noExchange = {"-e", "inject=renameat2:error=EINVAL"};
  std::string expected = text.Original;
  int writer = -1;
  const TChildResult result = RunHeldAt(
      tool, {"/F:" + file, "/R", "/B"}, "rename,renameat,renameat2",
      // The refused exchange is passed over: strace injects one thing at a call.
      [&](const TTracedCall& call) {
        return call.Line.find("\"Copy of a.txt\"") != std::string::npos &&
               !(c.NoExchange && call.Name == "renameat2");
      },
      c.AnotherUsersFile, c.NoExchange ? noExchange : std::vector<std::string>{}, lay,
      [&] { writer = Act(c.Act, file, expected); });
  WriteAndClose(writer);

  // A writer is found only as the result is renamed over the file, or as the
  // rewrite in place is about to begin: the file is then still the one that
  // was read.
  const bool stillItsOriginal = c.Act == TAct::taOpensForWriting;
  Lines tail = FailedAfterTheReport(text, false);
  if (!stillItsOriginal) tail.insert(tail.end() - 3, "    Backed up \"" + file + "\" to \"" + backup + "\"");
  EXPECT_FALSE(PathExists(folder + "/a_Deleted.txt"));
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(LastLines(result.Out, tail), tail);
  EXPECT_TRUE(ReadBytes(file) == expected) << "the other program's change is lost";
  std::vector<std::string> left;  // what is to be left beside the file, in the temporary files
  if (stillItsOriginal) {
    if (c.EarlierBackup) {
      EXPECT_EQ(ReadBytes(backup), earlier) << "the earlier backup is not as it was";
    } else {
      EXPECT_FALSE(PathExists(backup)) << "a backup of a file that is still its original is left";
    }
  } else {
    EXPECT_TRUE(ReadBytes(backup) == text.Original);
    if (c.EarlierBackup) left.push_back(earlier);
  }
  std::vector<std::string> temps;
  for (const std::string& temp : TempFilesIn(folder)) temps.push_back(ReadBytes(temp));
  std::sort(temps.begin(), temps.end());
  std::sort(left.begin(), left.end());
  EXPECT_TRUE(temps == left) << "temporary files: " << temps.size();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StraceChangeAfterTheBackupTest,
    ::testing::Values(
        TAfterBackupCase{"AppendedToAnotherUsersFile", true, false, TAct::taAppends},
        TAfterBackupCase{"SavedWhereNamesCannotBeExchanged", false, true, TAct::taSavesByRename},
        TAfterBackupCase{"SavedOverAnEarlierBackupWhereNamesCannotBeExchanged", false, true,
                         TAct::taSavesByRename, false, true},
        TAfterBackupCase{"WriterWhereNamesCannotBeExchanged", false, true, TAct::taOpensForWriting},
        TAfterBackupCase{"WriterOverAnEarlierBackupWhereNamesCannotBeExchanged", false, true,
                         TAct::taOpensForWriting, false, true},
        TAfterBackupCase{"WriterToAFileOfTwoNames", false, false, TAct::taOpensForWriting, true}),
    RowName<TAfterBackupCase>);

// What a whole run of tool with switches makes of the large text: the file
// and its deleted-lines file.
std::pair<std::string, std::string> ResultOf(const TVantrim& tool, const std::vector<std::string>& switches) {
  TTempDir dir;
  WriteBytes(dir / "a.txt", LargeText().Original);
  std::vector<std::string> args = {"/F:" + (dir / "a.txt")};
  args.insert(args.end(), switches.begin(), switches.end());
  if (tool.Run(args).ExitCode != 0) throw std::runtime_error("the reference run failed");
  return {ReadBytes(dir / "a.txt"), ReadBytes(dir / "a_Deleted.txt")};
}

struct TTwoRunsCase {
  const char* Name;
  std::vector<std::string> FirstSwitches, SecondSwitches;
};

void PrintTo(const TTwoRunsCase& c, std::ostream* os) { *os << c.Name; }

class TwoRunsTest : public ::testing::TestWithParam<TTwoRunsCase> {};

// Two copies of the tool fix the same file: the first stands still after its
// "Fixing" line while the second runs to its end. At most one of them
// replaces the file and the other fails; with /B the original stays in the
// file or in the backup, and the deleted-lines file holds the lines dropped
// by the run that replaced the file.
TEST_P(TwoRunsTest, AtMostOneReplacesTheFileAndNoLineIsLost) {
  const TTwoRunsCase& c = GetParam();
  TTempDir dir;
  const std::string file = dir / "a.txt";
  const std::string backup = dir / "Copy of a.txt";
  const std::string deleted = dir / "a_Deleted.txt";
  WriteBytes(file, LargeText().Original);
  auto argsWith = [&](const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"/F:" + file};
    args.insert(args.end(), switches.begin(), switches.end());
    return args;
  };
  const bool backups =
      std::find(c.SecondSwitches.begin(), c.SecondSwitches.end(), "/B") != c.SecondSwitches.end();
  TVantrim first;
  TVantrim second;
  const auto firstResult = ResultOf(first, c.FirstSwitches);
  const auto secondResult = ResultOf(second, c.SecondSwitches);
  TConsoleChild paused(first.Exe(), argsWith(c.FirstSwitches), kOneWorker);
  ASSERT_TRUE(PausedBeforeTheReport(paused));
  TChildOptions bounded;
  bounded.Wrapper = {"timeout", "-s", "KILL", "60"};
  const TRunResult other = second.Run(argsWith(c.SecondSwitches), bounded);
  const TChildResult resumed = paused.Finish();

  SCOPED_TRACE("first: " + std::to_string(resumed.ExitCode) + ", second: " + std::to_string(other.ExitCode));
  EXPECT_TRUE(resumed.ExitCode == 0 || resumed.ExitCode == 1);
  EXPECT_TRUE(other.ExitCode == 0 || other.ExitCode == 1);
  EXPECT_FALSE(resumed.ExitCode == 0 && other.ExitCode == 0) << "both runs replaced the file";
  const std::string now = ReadBytes(file);
  if (resumed.ExitCode == 0 || other.ExitCode == 0) {
    const auto& [result, dropped] = resumed.ExitCode == 0 ? firstResult : secondResult;
    EXPECT_TRUE(now == result);
    if (backups) {
      EXPECT_TRUE(PathExists(backup) && ReadBytes(backup) == LargeText().Original) << "the original is lost";
    }
    EXPECT_TRUE(PathExists(deleted) && ReadBytes(deleted) == dropped)
        << "the deleted-lines file does not hold the lines that the replacement dropped";
  } else {
    EXPECT_TRUE(now == LargeText().Original) << "the file was changed by a run that failed";
  }
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(SameSwitches, TwoRunsTest,
                         ::testing::Values(TTwoRunsCase{"WithBackups", {"/R", "/B"}, {"/R", "/B"}}),
                         RowName<TTwoRunsCase>);

// With other switches the two runs drop other lines: the run that fails puts
// no deleted-lines file in place, so the one that replaces the file keeps its
// own.
INSTANTIATE_TEST_SUITE_P(OtherSwitches, TwoRunsTest,
                         ::testing::Values(TTwoRunsCase{"WithBackups", {"/R", "/B"}, {"/C:keeps", "/B"}},
                                           TTwoRunsCase{"WithoutBackups", {"/R"}, {"/C:keeps"}}),
                         RowName<TTwoRunsCase>);

// ---------------------------------------------------------------- a disk that cannot reserve

// Where the fix of a file with two names on a full ext2 disk stops.
enum class TStop { tsNowhere, tsFilter, tsBackup, tsReplace };

// A file with a second name is rewritten in place; its new text is longer than
// the old. On ext2, which cannot set space aside first, the disk is filled to
// leave some pages free against what the fix takes: its temporary file 12, its
// deleted-lines file 1, the backup (a copy, as the file has two names) 8, and
// 4 more for the longer text. Short of room, the fix fails before it writes
// the file: both names keep its bytes, and the fix takes back its dropped
// lines and its backup, so an earlier run's deleted-lines file and backup
// are as they were and nothing of the fix is left.
TEST(NoReserveDiskTest, FullDiskBeforeARewriteInPlaceLeavesTheFileAsItWas) {
  struct TRow {
    std::uint64_t LeavePages;
    bool Backup;
    TStop Stop;
  };
  const TText& text = LfText();
  const std::string oldBytes = "left by an earlier run\r\n";
  for (const TRow& row :
       {TRow{13, false, TStop::tsReplace}, TRow{16, false, TStop::tsReplace}, TRow{16, true, TStop::tsBackup},
        TRow{12, true, TStop::tsFilter}, TRow{40, true, TStop::tsNowhere}}) {
    SCOPED_TRACE(std::to_string(row.LeavePages) + " pages free" + (row.Backup ? ", /B" : ""));
    TTempDir scratch;
    const std::string mount = scratch / "disk";
    fs::create_directory(mount);
    TExt2Disk disk(scratch / "disk.img", mount, 4 * 1024 * 1024);
    if (!disk.IsMounted()) GTEST_SKIP() << disk.Why();
    const std::string file = mount + "/a.txt";
    const std::string second = mount + "/second name";
    const std::string deleted = mount + "/a_Deleted.txt";
    const std::string backup = mount + "/Copy of a.txt";
    WriteBytes(file, text.Original);
    fs::create_hard_link(file, second);
    WriteBytes(deleted, oldBytes);
    WriteBytes(backup, oldBytes);
    ASSERT_TRUE(FillDiskLeaving(mount + "/filler", row.LeavePages * kPage));
    TVantrim tool;
    std::vector<std::string> args = {"/F:" + file, "/R"};
    if (row.Backup) args.push_back("/B");
    const TRunResult run = tool.Run(args);

    const bool reported = row.Stop != TStop::tsFilter;
    // Refused the room for the rewrite in place before it changes the file,
    // the fix takes back its dropped lines and its backup.
    const bool backedUp = row.Backup && row.Stop == TStop::tsNowhere;
    const bool saved = row.Stop == TStop::tsNowhere;
    if (row.Stop == TStop::tsNowhere) {
      EXPECT_EQ(run.ExitCode, 0) << run.Out;
      EXPECT_TRUE(ReadBytes(file) == text.Filtered);
      EXPECT_TRUE(ReadBytes(second) == text.Filtered) << "the file lost its second name";
      EXPECT_TRUE(TempFilesIn(mount).empty());
    } else {
      Lines tail =
          reported ? FailedAfterTheReport(text, saved)
                   : Lines{"Fixing a.txt", kTerminated, "Total: 1 Files processed", "Total: 0 Files changed"};
      if (backedUp) tail.insert(tail.end() - 3, "    Backed up \"" + file + "\" to \"" + backup + "\"");
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
      EXPECT_TRUE(ReadBytes(file) == text.Original) << "the file is part rewritten";
      EXPECT_TRUE(ReadBytes(second) == text.Original);
      EXPECT_TRUE(TempFilesIn(mount).empty());
    }
    EXPECT_EQ(ReadBytes(deleted), saved ? text.Dropped : oldBytes);
    EXPECT_TRUE(ReadBytes(backup) == (backedUp ? text.Original : oldBytes));
  }
}

}  // namespace
}  // namespace vantrim::test
#endif
