// Real faults while files are fixed, end to end through the built tool: a full
// disk at each step of the fix, files held by another process, attributes and
// users that refuse a step, a file gone between the listing and its fix, the
// log's disk filling up, and the process killed at each step of a fix. Whatever
// fails, the file keeps its bytes or holds the complete filtered text, and the
// run says so with exit code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/table_rows.h"
#include "support/test_support.h"
#ifdef _WIN32
#include "support/win32_host.h"
#endif

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Lines without the console-only catch-all line: what the log holds.
Lines LogPart(Lines lines) {
  std::erase(lines, kTerminated);
  return lines;
}

#ifndef _WIN32
// Options that run tool as the unprivileged user, who must still be able to
// write the log beside the tool's copy. No wrapper when that user cannot be had.
TChildOptions AsNobodyWith(const TVantrim& tool) {
  TChildOptions options;
  options.Wrapper = AsNobody();
  fs::permissions(tool.Folder(), fs::perms::all);
  return options;
}
#define SKIP_WITHOUT_NOBODY(options) \
  if ((options).Wrapper.empty()) GTEST_SKIP() << WhyNoNobody()
#endif

// 44,016 bytes that filter to 44,000: the kept text is a little shorter.
const TText& CrLfText() {
  static const TText text = LinesWithBlanks(4000, "abcdefghi", "\r\n", 500);
  return text;
}

// ---------------------------------------------------------------- one fix, one fault

// The step of the fix that the fault makes fail: opening the file, storing
// its filtered text in a new file, the checks before anything is put in place
// (the file held alone, writable, a usable backup name), putting the
// deleted-lines file in place, the backup, the space for a rewrite in place
// (before the file is changed), the replacement.
enum class TStep { tsOpen, tsFilter, tsHold, tsDeletedLines, tsBackup, tsReserve, tsReplace };

enum class TFault {
  tfFullDisk,           // the disk is filled to leave LeavePages free
  tfFullDiskAfterARun,  // the same, beside an earlier run's side files
  tfHeldDeletedLines,   // another process holds the deleted-lines file
  tfHeldBackup,         // another process holds the backup file
  tfReadFile,           // another process, such as a second run, has the file open for reading
  tfSharingReader,  // another process reads the file sharing everything (an indexer), beside an earlier run's
                    // side files
  tfReadOnlyDeletedLines,    // an earlier run's side files, its deleted-lines file read-only (Windows)
  tfReadOnlyBackup,          // an earlier run's side files, its backup read-only (Windows)
  tfImmutableFile,           // the file may be read but not written, not even by root
  tfAppendOnlyFile,          // the file may only be appended to, not even by root otherwise
  tfAppendOnlyFolder,        // files can be made in the folder but not removed
  tfAppendOnlyBackupFolder,  // the same of the folder that /B:bak/ names
  tfImmutableBackup,  // an earlier run's backup that nothing may replace, beside its deleted-lines file
  tfClosedFolder,     // the user may not make files in the folder
  tfClosedFile,       // the user may not read the file
};

struct TFaultCase {
  const char* Name;
  TFault Fault;
  TStep Failing;
  bool Backup = false;
  bool Lf = false;  // LfText in place of CrLfText
  std::uint64_t LeavePages = 0;
  // The file has a second name, so it is rewritten in place and its backup is
  // a copy.
  bool Linked = false;
};

// True when the fix wrote its count lines, when it left the deleted-lines file
// in place (and only then said so: a fix that fails while the file is its
// original takes them back), and when it made the backup.
bool Reported(const TFaultCase& c) { return c.Failing >= TStep::tsHold; }
// A fix that fails as it replaces the file has begun a rewrite in place only
// where the file has a second name: otherwise the file is still its original.
bool RewriteBegun(const TFaultCase& c) { return c.Failing == TStep::tsReplace && c.Linked; }
bool DeletedLinesPlaced(const TFaultCase& c) { return RewriteBegun(c); }
bool BackedUp(const TFaultCase& c) { return c.Backup && DeletedLinesPlaced(c); }
// An earlier run left a deleted-lines file and a backup, which the fix must
// leave as they were.
bool EarlierSideFiles(const TFaultCase& c) {
  return c.Fault == TFault::tfImmutableBackup || c.Fault == TFault::tfSharingReader ||
         c.Fault == TFault::tfFullDiskAfterARun || c.Fault == TFault::tfReadOnlyDeletedLines ||
         c.Fault == TFault::tfReadOnlyBackup;
}

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.Name; }

// What the run shows from the fix on, when the case's step fails.
Lines ExpectedTail(const TFaultCase& c, const TText& text, const std::string& file,
                   const std::string& backup) {
  Lines lines = {"Fixing a.txt"};
  if (Reported(c)) {
    lines.insert(lines.end(), {"    Records in = " + std::to_string(text.In),
                               "    Records out = " + std::to_string(text.Out), "    Records changed = 0",
                               "Records deleted = " + std::to_string(text.In - text.Out)});
    if (DeletedLinesPlaced(c)) lines.push_back("   (Deleted records were saved to \"a_Deleted.txt\")");
    if (BackedUp(c)) lines.push_back("    Backed up \"" + file + "\" to \"" + backup + "\"");
  }
  lines.insert(lines.end(), {kTerminated, "Total: 1 Files processed",
                             "Total: " + std::string(Reported(c) ? "1" : "0") + " Files changed"});
  return lines;
}

class FixFaultTest : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(FixFaultTest, FileKeepsItsBytesOrHoldsTheWholeResult) {
  const TFaultCase& c = GetParam();
  const TText& text = c.Lf ? LfText() : CrLfText();
  TTempDir dir;
#ifndef _WIN32
  // Every POSIX case runs on a disk of its own, so a full disk is the test's alone.
  TTmpfs disk(dir.Path(), 1024 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
#endif
  const std::string file = dir / "a.txt";
  const std::string deleted = dir / "a_Deleted.txt";
  const bool backupFolder = c.Fault == TFault::tfAppendOnlyBackupFolder;
  const std::string backup = backupFolder ? dir / "bak/a.txt" : dir / "Copy of a.txt";
  if (backupFolder) fs::create_directory(dir / "bak");
  WriteBytes(file, text.Original);
  if (c.Linked) fs::create_hard_link(file, dir / "second name");
  TVantrim tool;
  TChildOptions options;

  platform::TFileHandle held;
  const std::string heldBytes = "held\r\n";
  const std::string earlierBytes = "left by an earlier run\r\n";
  auto hold = [&](const std::string& path) {
    WriteBytes(path, heldBytes);
    held = platform::OpenFile(path, platform::TOpenMode::omAppendExisting);
  };
#ifndef _WIN32
  std::optional<TAttributeHold> attribute;
  auto setAttribute = [&](const std::string& path, TAttribute which) {
    attribute.emplace(path, which);
    return attribute->IsSet();
  };
#endif
  switch (c.Fault) {
    case TFault::tfHeldDeletedLines: hold(deleted); break;
    case TFault::tfHeldBackup: hold(backup); break;
    case TFault::tfReadFile: held = platform::OpenFile(file, platform::TOpenMode::omRead); break;
#ifdef _WIN32
    case TFault::tfSharingReader:
      WriteBytes(deleted, earlierBytes);
      WriteBytes(backup, earlierBytes);
      held = OpenSharingEverything(file);
      ASSERT_TRUE(held.IsOpen());
      break;
    case TFault::tfReadOnlyDeletedLines:
    case TFault::tfReadOnlyBackup:
      WriteBytes(deleted, earlierBytes);
      WriteBytes(backup, earlierBytes);
      fs::permissions(c.Fault == TFault::tfReadOnlyBackup ? backup : deleted,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
#endif
#ifndef _WIN32
    case TFault::tfFullDisk: ASSERT_TRUE(FillDiskLeaving(dir / "filler", c.LeavePages * kPage)); break;
    case TFault::tfFullDiskAfterARun:
      WriteBytes(deleted, earlierBytes);
      WriteBytes(backup, earlierBytes);
      ASSERT_TRUE(FillDiskLeaving(dir / "filler", c.LeavePages * kPage));
      break;
    case TFault::tfImmutableFile:
      if (!setAttribute(file, TAttribute::taImmutable)) GTEST_SKIP() << "chattr +i is refused here";
      break;
    case TFault::tfAppendOnlyFile:
      if (!setAttribute(file, TAttribute::taAppendOnly)) GTEST_SKIP() << "chattr +a is refused here";
      break;
    case TFault::tfAppendOnlyFolder:
      if (!setAttribute(dir.Path(), TAttribute::taAppendOnly)) GTEST_SKIP() << "chattr +a is refused here";
      break;
    case TFault::tfAppendOnlyBackupFolder:
      if (!setAttribute(dir / "bak", TAttribute::taAppendOnly)) GTEST_SKIP() << "chattr +a is refused here";
      break;
    case TFault::tfImmutableBackup:
      WriteBytes(deleted, earlierBytes);
      WriteBytes(backup, earlierBytes);
      if (!setAttribute(backup, TAttribute::taImmutable)) GTEST_SKIP() << "chattr +i is refused here";
      break;
    case TFault::tfClosedFolder:
      options = AsNobodyWith(tool);
      SKIP_WITHOUT_NOBODY(options);
      break;
    case TFault::tfClosedFile:
      options = AsNobodyWith(tool);
      SKIP_WITHOUT_NOBODY(options);
      fs::permissions(dir.Path(), fs::perms::all);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      break;
#endif
    default: FAIL() << "no such fault on this platform";
  }
  std::vector<std::string> args = {"/F:" + file, "/R"};
  if (c.Backup) args.push_back(backupFolder ? "/B:bak/" : "/B");
  TRunResult run = tool.Run(args, options);
  held = platform::TFileHandle();
  for (const std::string& side : {deleted, backup}) {
    std::error_code ec;
    if (PathExists(side)) fs::permissions(side, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
#ifndef _WIN32
  attribute.reset();
#endif

  const Lines tail = ExpectedTail(c, text, file, backup);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "");
  EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
  EXPECT_LINES_EQ(LastLines(run.Log, LogPart(tail)), LogPart(tail));

  // The file is never replaced: each fault strikes before that.
  EXPECT_TRUE(ReadBytes(file) == text.Original) << "the file is damaged";
  std::vector<std::string> temps = TempFilesIn(dir.Path());
  std::sort(temps.begin(), temps.end(), [](const std::string& a, const std::string& b) {
    return ReadBytes(a).size() > ReadBytes(b).size();
  });
  if (RewriteBegun(c)) {
    // The filtered text is kept beside the file it could not rewrite.
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(ReadBytes(temps[0]) == text.Filtered) << "the temporary file lacks the filtered text";
  } else if (c.Fault == TFault::tfAppendOnlyFolder) {
    // Made, and then neither renamed nor removable: the filtered text and the
    // dropped lines.
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_TRUE(ReadBytes(temps[0]) == text.Filtered);
    EXPECT_EQ(ReadBytes(temps[1]), text.Dropped);
  } else {
    EXPECT_TRUE(temps.empty());
  }
  // A backup folder that takes no name change is refused before a copy is
  // made there that could neither take its name nor go again.
  if (backupFolder) {
    EXPECT_TRUE(TempFilesIn(dir / "bak").empty());
  }
  if (EarlierSideFiles(c)) {
    // Refused only as the backup or the file takes its name: the dropped
    // lines and the backup are taken back, and both side files of the earlier
    // run are as they were.
    EXPECT_EQ(ReadBytes(deleted), earlierBytes);
    EXPECT_EQ(ReadBytes(backup), earlierBytes);
  } else if (c.Fault == TFault::tfHeldDeletedLines) {
    EXPECT_EQ(ReadBytes(deleted), heldBytes);
  } else if (DeletedLinesPlaced(c)) {
    EXPECT_EQ(ReadBytes(deleted), text.Dropped);
  } else {
    EXPECT_FALSE(PathExists(deleted));
  }
  if (EarlierSideFiles(c)) {
  } else if (c.Fault == TFault::tfHeldBackup) {
    EXPECT_EQ(ReadBytes(backup), heldBytes);
  } else if (BackedUp(c)) {
    EXPECT_TRUE(ReadBytes(backup) == text.Original);
  } else {
    EXPECT_FALSE(PathExists(backup));
  }
}

std::vector<TFaultCase> FaultCases() {
  // A reader may share the file while it is filtered, but once the file is to
  // be replaced nobody else may hold it: the fix fails before its deleted-lines
  // file is put in place, and does not say that it saved the dropped lines.
  std::vector<TFaultCase> cases = {
      {"FileReadByAnotherProcess", TFault::tfReadFile, TStep::tsHold, true},
      {"LinkedFileReadByAnotherProcess", TFault::tfReadFile, TStep::tsHold, true, false, 0, true},
  };
#ifdef _WIN32
  // A side file that another process holds open cannot be replaced there.
  cases.insert(cases.end(),
               {
                   {"HeldDeletedLinesFile", TFault::tfHeldDeletedLines, TStep::tsDeletedLines},
                   {"HeldBackup", TFault::tfHeldBackup, TStep::tsBackup, true},
                   {"ReaderThatSharesDeletion", TFault::tfSharingReader, TStep::tsReplace, true},
                   // A read-only side file is refused as a move over it is.
                   {"ReadOnlyDeletedLinesFile", TFault::tfReadOnlyDeletedLines, TStep::tsDeletedLines, true},
                   {"ReadOnlyBackup", TFault::tfReadOnlyBackup, TStep::tsBackup, true},
               });
#else
  // The disk's free pages against what each step takes (4 KiB pages): the
  // temporary file of CrLfText takes 11, its deleted-lines file 1 and a copied
  // backup 11; LfText takes 8, its temporary file 12, and rewriting it in
  // place needs the 4 pages the longer text lacks. A backup of a file that is
  // replaced by a rename is the old file itself and takes nothing.
  cases.insert(cases.end(),
               {
                   {"FullDiskInTheFilter", TFault::tfFullDisk, TStep::tsFilter, true, false, 4},
                   {"FullDiskInTheBackup", TFault::tfFullDisk, TStep::tsBackup, true, false, 14, true},
                   // Refused the room for a rewrite in place that grows, before the file
                   // is changed: the file is its original, and the dropped lines and the
                   // backup are taken back, the earlier run's put back.
                   {"FullDiskInTheReplacement", TFault::tfFullDisk, TStep::tsReserve, false, true, 15, true},
                   {"FullDiskInTheReplacementAfterARun", TFault::tfFullDiskAfterARun, TStep::tsReserve, true,
                    true, 23, true},
                   // Refused before anything is put in place: nothing is left beside it.
                   {"ImmutableFile", TFault::tfImmutableFile, TStep::tsHold, true},
                   {"ImmutableLinkedFile", TFault::tfImmutableFile, TStep::tsHold, true, false, 0, true},
                   {"AppendOnlyFile", TFault::tfAppendOnlyFile, TStep::tsHold, true},
                   {"AppendOnlyFolder", TFault::tfAppendOnlyFolder, TStep::tsDeletedLines, true},
                   {"ImmutableBackup", TFault::tfImmutableBackup, TStep::tsBackup, true},
                   // Where the backup is a copy: a backup that is the displaced original
                   // itself comes into such a folder as any new name does.
                   {"AppendOnlyBackupFolderOfLinkedFile", TFault::tfAppendOnlyBackupFolder, TStep::tsBackup,
                    true, false, 0, true},
                   {"FolderClosedToTheUser", TFault::tfClosedFolder, TStep::tsFilter},
                   {"FileClosedToTheUser", TFault::tfClosedFile, TStep::tsOpen},
               });
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, FixFaultTest, ::testing::ValuesIn(FaultCases()), RowName<TFaultCase>);

#ifndef _WIN32
// ---------------------------------------------------------------- a folder that cannot be read

// A subfolder the user may not list yields its "No files in folder " line and
// its count lines; the scan goes on with the rest, and the run ends normally.
TEST(ClosedFolderTest, SubfolderThatCannotBeListedIsReportedAndPassed) {
  TVantrim tool;
  const TChildOptions options = AsNobodyWith(tool);
  SKIP_WITHOUT_NOBODY(options);
  TTempDir root;
  fs::permissions(root.Path(), fs::perms::all);
  fs::create_directory(root / "closed");
  WriteBytes(root / "closed" + Sep() + "b.txt", "b\r\n\r\n");
  fs::permissions(root / "closed", fs::perms::owner_all);
  WriteBytes(root / "a.txt", "a\r\n\r\n");
  fs::permissions(root / "a.txt", fs::perms::all);
  TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt", "/S"}, options);

  const Lines fixA = {"Fixing a.txt",        "    Records in = 2",
                      "    Records out = 1", "    Records changed = 0",
                      "Records deleted = 1", "   (Deleted records were saved to \"a_Deleted.txt\")"};
  const Lines closed = {"No files in folder " + (root / "closed") + Sep()};
  auto counts = [](int n) {
    return Lines{std::to_string(n) + " Files processed", std::to_string(n) + " Files changed"};
  };
  Lines expected;
  auto add = [&](const Lines& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  if (fs::directory_iterator(root.Path())->path().filename() == "a.txt") {
    add(fixA), add(closed), add(counts(1));
  } else {
    add(closed), add(counts(0)), add(fixA);
  }
  add(counts(1));
  add({"Total: 1 Files processed", "Total: 1 Files changed"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_LINES_EQ(LastLines(run.Out, expected), expected);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "a\r\n");
  EXPECT_EQ(ReadBytes(root / "closed" + Sep() + "b.txt"), "b\r\n\r\n");
}

// A file the user may write but does not own: its content is replaced in
// place; only its owner could also have set its time, which is not needed.
TEST(ForeignFileTest, WritableFileOfAnotherUserIsFixed) {
  TVantrim tool;
  const TChildOptions options = AsNobodyWith(tool);
  SKIP_WITHOUT_NOBODY(options);
  TTempDir dir;
  fs::permissions(dir.Path(), fs::perms::all);
  const std::string file = dir / "shared.txt";
  WriteBytes(file, "a\r\n\r\n");
  fs::permissions(file, fs::perms::all);
  TRunResult run = tool.Run({"/F:" + file, "/B"}, options);
  const Lines tail = {"    Backed up \"" + file + "\" to \"" + (dir / "Copy of shared.txt") + "\"",
                      "1 Files processed", "1 Files changed", "Total: 1 Files processed",
                      "Total: 1 Files changed"};
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
  EXPECT_EQ(ReadBytes(file), "a\r\n");
  EXPECT_EQ(ReadBytes(dir / "Copy of shared.txt"), "a\r\n\r\n");
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

// ---------------------------------------------------------------- a file gone after the listing

// The scan reads a folder's whole listing before it fixes the first file, so a
// file can go between the listing and its fix. The tool is stopped in between
// by its own console output: a pipe of one page that the test does not read
// stalls its first block of output (64 KiB), when at most 64 KiB / 105 bytes,
// some 625 files, have been reached; the file at kVictim is then taken away.
// Workers read at most 512 files ahead of that, so the victim lies beyond
// them: a clean file read ahead and changed before its turn is taken as read.
TEST(VanishedFileTest, FileRemovedIsPassedOverAndAFolderInItsPlaceEndsTheRun) {
  constexpr int kFiles = 1200;
  constexpr int kVictim = 1150;
  const std::string kText = "x\r\n";  // unchanged: 105 bytes of output per file
  for (const bool byFolder : {false, true}) {
    SCOPED_TRACE(byFolder ? "replaced by a folder" : "removed");
    TTempDir dir;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f";
      name += std::to_string(1000 + i);
      WriteBytes(dir / (name + ".txt"), kText);
    }
    std::vector<std::string> listed;  // the order in which the tool meets them
    for (const auto& entry : fs::directory_iterator(dir.Path())) listed.push_back(entry.path().filename());
    const std::string victim = listed[kVictim];

    TVantrim tool;
    TStartedChild child(tool.Exe(), {"/D:" + dir.Path(), "/F:*.txt"}, {"LC_ALL=C"},
                        TStartedChild::TOutput::toStalled);
    child.WaitForOutput();
    fs::remove(dir / victim);
    if (byFolder) fs::create_directory(dir / victim);
    const TChildResult run = child.Finish();

    // A file that is gone is passed over as a listing made now would pass it
    // over; a folder in its place is met as the file and ends the run.
    const Lines tail =
        byFolder
            ? Lines{"Fixing " + victim, kTerminated,
                    "Total: " + std::to_string(kVictim + 1) + " Files processed", "Total: 0 Files changed"}
            : Lines{std::to_string(kFiles - 1) + " Files processed", "0 Files changed",
                    "Total: " + std::to_string(kFiles - 1) + " Files processed", "Total: 0 Files changed"};
    EXPECT_EQ(run.ExitCode, byFolder ? 1 : 0);
    EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
    EXPECT_LINES_EQ(LastLines(ReadBytes(tool.LogFile()), LogPart(tail)), LogPart(tail));
    EXPECT_EQ(run.Out.find("Fixing " + victim + "\r\n") != std::string::npos, byFolder);
    EXPECT_EQ(TempFilesIn(dir.Path()).size(), 0u);
    for (const std::string& name : listed) {
      if (name != victim) {
        EXPECT_EQ(ReadBytes(dir / name), kText) << name;
      }
    }
  }
}

// ---------------------------------------------------------------- the log's disk

// The program file on a disk of its own that is full, so its log cannot grow.
// At the end of the run the log's last store fails: the lines reached the
// console, the failure report follows. A line too long for the log's buffer
// fails inside the run: the catch-all line, then the totals fail in turn.
TEST(LogDiskTest, FullDiskUnderTheLogEndsWithTheFailureReport) {
  TTempDir home;
  TTempDir empty;
  const std::string source = VANTRIM_EXE_PATH;
  TTmpfs disk(home.Path(), (fs::file_size(source) / kPage + 16) * kPage);
  if (!disk.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string module = fs::path(source).filename();
  const std::string exe = home / module;
  fs::copy_file(source, exe);
  ASSERT_TRUE(FillDiskLeaving(home / "filler", 0));
  TChildOptions options;
  options.Env = {"LC_ALL=C"};

  TChildResult atTheEnd = RunChild(exe, {"/D:" + empty.Path(), "/F:*.txt"}, options);
  const Lines totals = {"0 Files processed", "0 Files changed", "Total: 0 Files processed",
                        "Total: 0 Files changed"};
  EXPECT_EQ(atTheEnd.ExitCode, 1);
  EXPECT_LINES_EQ(LastLines(atTheEnd.Out, totals), totals);
  EXPECT_TRUE(std::regex_match(atTheEnd.Err, std::regex(ReportPattern(module, "Disk full")))) << atTheEnd.Err;
  EXPECT_EQ(ReadBytes(home / "VantrimLog.txt"), "");

  TChildResult inTheRun = RunChild(exe, {"/C:" + std::string(70000, 'x')}, options);
  Lines header = Header();
  header.push_back(kTerminated);
  EXPECT_EQ(inTheRun.ExitCode, 1);
  EXPECT_LINES_EQ(NormalisedLines(inTheRun.Out), header);
  EXPECT_TRUE(std::regex_match(inTheRun.Err, std::regex(ReportPattern(module, "Disk full")))) << inTheRun.Err;
  EXPECT_EQ(ReadBytes(home / "VantrimLog.txt"), "");
}

// A log with room for part of a block of its lines (a limit on the size of
// a file, which a full disk meets alike): the block that does not fit leaves
// none of its lines, so the log still ends with an earlier run's whole
// lines, at the end of the run and in it.
TEST(LogDiskTest, LogWithRoomForPartOfItsLinesKeepsNoneOfThem) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit here (util-linux)";
  const std::string earlier(100000, 'L');
  for (const bool inTheRun : {false, true}) {
    SCOPED_TRACE(inTheRun ? "a block of the run" : "the last block");
    TVantrim tool;
    TTempDir empty;
    WriteBytes(tool.LogFile(), earlier);
    TChildOptions options;
    options.Wrapper = {"prlimit", "--fsize=" + std::to_string(earlier.size() + 300)};
    const std::vector<std::string> args = inTheRun
                                              ? std::vector<std::string>{"/C:" + std::string(70000, 'x')}
                                              : std::vector<std::string>{"/D:" + empty.Path(), "/F:*.txt"};
    const TRunResult run = tool.Run(args, options);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("Disk full"), std::string::npos) << run.Err;
    EXPECT_TRUE(ReadBytes(tool.LogFile()) == earlier) << "the log keeps part of a block";
  }
}

// ---------------------------------------------------------------- killed at any moment

// The files of the tree the tool is killed on, by path below its root, with
// what a whole run makes of them.
struct TTreeFile {
  std::string Original, Result, Dropped;
};
using TTree = std::map<std::string, TTreeFile>;

// Three folders of small files of every kind (dropped lines, lines that grow
// to CR LF, trimmed lines, an end-of-data mark, unchanged, empty) and one
// medium file each, 2 MiB, whose copies take long enough to be hit.
TTree MakeTree() {
  const std::string small[] = {"a\r\n\r\nb\r\n",
                               "one\ntwo\n\nthree",
                               "  lead\r\ntrail  \r\n",
                               "kept\r\nas is\r\n",
                               "",
                               "x\r\n\r\n\x1A tail\r\n\r\n",
                               "\r\n\r\n\r\n",
                               "\t\r\nmixed \n\r\n",
                               "no blank line at all"};
  TTree tree;
  for (const char* folder : {"a", "b/c", "b/d"}) {
    for (std::size_t i = 0; i < std::size(small); ++i)
      tree[folder + ("/s" + std::to_string(i) + ".txt")].Original = small[i];
    tree[folder + std::string("/medium.txt")].Original =
        LinesWithBlanks(folder[0] == 'a' ? 100000 : 200000, "  medium line  ",
                        folder[0] == 'a' ? "\r\n" : "\n", 7)
            .Original;
  }
  return tree;
}

void WriteTree(const std::string& root, const TTree& tree) {
  for (const auto& [path, file] : tree) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    WriteBytes(root + "/" + path, file.Original);
  }
}

const std::string kBackupPrefix = "Copy of ";

std::string DeletedPathOf(const std::string& path) {
  return path.substr(0, path.size() - 4) + "_Deleted.txt";
}
std::string BackupPathOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + kBackupPrefix + path.substr(slash + 1);
}

// True when a temporary file in folder holds bytes.
bool TempHolds(const std::string& folder, const std::string& bytes) {
  for (const std::string& temp : TempFilesIn(folder))
    if (ReadBytes(temp) == bytes) return true;
  return false;
}

// The tree's files after a kill: each keeps its bytes, or holds the whole
// result, or is being rewritten while a temporary file beside it holds the
// whole result; once it is touched, its deleted-lines file is complete and
// its backup too, or (killed between the exchange and the backup's rename)
// the original is whole in a temporary file beside it.
void CheckAfterKill(const std::string& root, const TTree& tree) {
  for (const auto& [path, file] : tree) {
    SCOPED_TRACE(path);
    const std::string full = root + "/" + path;
    const std::string folder = fs::path(full).parent_path();
    const std::string now = ReadBytes(full);
    if (now == file.Original) continue;
    EXPECT_TRUE(ReadBytes(BackupPathOf(full)) == file.Original || TempHolds(folder, file.Original))
        << "the backup is not complete";
    if (!file.Dropped.empty()) {
      EXPECT_TRUE(ReadBytes(DeletedPathOf(full)) == file.Dropped) << "dropped lines are missing";
    }
    if (now == file.Result) continue;
    EXPECT_TRUE(TempHolds(folder, file.Result))
        << "the file is part rewritten and no temporary file holds the result";
  }
}

// Options that run a program under strace, which writes to trace what it
// lists of the calls that touch one of paths (by name or through a handle),
// with the further strace options of more.
TChildOptions Traced(const std::string& trace, const std::vector<std::string>& paths,
                     const std::vector<std::string>& more = {}) {
  TChildOptions options;
  options.Wrapper = {"strace", "-f", "-o", trace};
  for (const std::string& path : paths) options.Wrapper.insert(options.Wrapper.end(), {"-P", path});
  options.Wrapper.insert(options.Wrapper.end(), more.begin(), more.end());
  options.Wrapper.push_back("--");
  // One thread: the calls come in the same order in every run.
  options.Env = {"LC_ALL=C", "VANTRIM_JOBS=1"};
#ifdef VANTRIM_SANITIZE
  // LeakSanitizer cannot work under ptrace; the other checks still run.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.Env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
  return options;
}

// The system calls of a run that touch one of paths, as strace lists them:
// each call's name and its number among the listed calls of that name. Empty
// when strace cannot trace here.
std::vector<std::pair<std::string, int>> CallsOn(const std::vector<std::string>& paths,
                                                 const std::string& exe,
                                                 const std::vector<std::string>& args) {
  TTempDir traceDir;
  const std::string trace = traceDir / "trace";
  std::vector<std::pair<std::string, int>> calls;
  if (RunChild(exe, args, Traced(trace, paths)).ExitCode != 0 || !PathExists(trace)) return calls;
  // "PID name(arguments) = result"; exits and signals have no call.
  static const std::regex kCall(R"(^(\d+ +)?([a-z0-9_]+)\(.*)");
  std::map<std::string, int> seen;
  std::istringstream lines(ReadBytes(trace));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kCall)) calls.emplace_back(match[2], ++seen[match[2]]);
  }
  return calls;
}

// The tool is killed just before each system call that touches the largest
// file of the middle folder, its deleted-lines file or its backup (strace
// injects SIGKILL at that call), one run per call. After every kill each file
// of the tree is whole: its bytes, its complete result, or a temporary file
// beside it holds the result.
TEST(StraceKillTest, EveryFileIsWholeAfterSigkillAtEachCallOnALargeFile) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed or may not trace here (ptrace refused)";
  TTree tree = MakeTree();
  TVantrim tool;
  auto args = [](const std::string& root) {
    return std::vector<std::string>{"/D:" + root, "/F:*.txt", "/S", "/R", "/T", "/B"};
  };
  auto paths = [](const std::string& root) {
    const std::string file = root + "/b/c/medium.txt";
    return std::vector<std::string>{file, DeletedPathOf(file), BackupPathOf(file)};
  };

  // A whole run lists the calls and gives every file's result.
  TTempDir reference;
  WriteTree(reference.Path(), tree);
  const auto calls = CallsOn(paths(reference.Path()), tool.Exe(), args(reference.Path()));
  ASSERT_FALSE(calls.empty()) << "strace listed no call on " << paths(reference.Path())[0];
  for (auto& [path, file] : tree) {
    const std::string full = reference / path;
    file.Result = ReadBytes(full);
    if (PathExists(DeletedPathOf(full))) file.Dropped = ReadBytes(DeletedPathOf(full));
  }
  for (const auto& [name, number] : calls) {
    SCOPED_TRACE("killed at " + name + " number " + std::to_string(number));
    TTempDir root;
    WriteTree(root.Path(), tree);
    const TChildOptions options =
        Traced("/dev/null", paths(root.Path()),
               {"-e", "inject=" + name + ":signal=SIGKILL:when=" + std::to_string(number)});
    ASSERT_EQ(RunChild(tool.Exe(), args(root.Path()), options).ExitCode, 128 + 9)
        << "the kill did not strike";
    CheckAfterKill(root.Path(), tree);
  }
}
#endif

}  // namespace
}  // namespace vantrim::test
