// Links and folders at the names of the files the tool makes, end to end: the
// deleted-lines file and the backup beside a fixed file, and the log beside
// the program. A link there is replaced or refused, never written through; a
// folder there is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/table_rows.h"
#include "support/test_support.h"
#ifdef _WIN32
#include "support/win32_host.h"
#endif

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

// Makes link a symbolic link to the existing file target: "" or why not.
std::string MakeSymlink(const std::string& link, const std::string& target) {
#ifdef _WIN32
  return MakeFileLink(link, target);
#else
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error ? error.message() : "";
#endif
}

// True when an entry of that name is there, a dangling link included.
bool EntryExists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

enum class TName { tnDeletedLines, tnBackup };

enum class TEntry {
  teHardLink,  // a second name of a file outside the folder
  teSymlink,   // a symbolic link to a file outside the folder
  teDangling,  // a symbolic link whose target does not exist
  teFolder,
};

struct TSideCase {
  const char* Name;
  TName At;
  TEntry Entry;
  bool Changes;  // the file has a line to drop
};

void PrintTo(const TSideCase& c, std::ostream* os) { *os << c.Name; }

const std::string kChanging = "a\r\n\r\nb\r\n";
const std::string kResult = "a\r\nb\r\n";
const std::string kDropped = "\r\n";
const std::string kOutside = "outside\r\n";

class SideNameEntryTest : public ::testing::TestWithParam<TSideCase> {};

TEST_P(SideNameEntryTest, IsReplacedOrRefusedAndNeverWrittenThrough) {
  const TSideCase& c = GetParam();
  TTempDir dir;
  TTempDir outside;
  const std::string file = dir / "a.txt";
  const std::string side = dir / (c.At == TName::tnDeletedLines ? "a_Deleted.txt" : "Copy of a.txt");
  const std::string target = outside / "target.txt";
  const std::string original = c.Changes ? kChanging : kResult;
  WriteBytes(file, original);
  WriteBytes(target, kOutside);
  switch (c.Entry) {
    case TEntry::teHardLink: fs::create_hard_link(target, side); break;
    case TEntry::teSymlink:
    case TEntry::teDangling:
      if (std::string why = MakeSymlink(side, target); !why.empty())
        GTEST_SKIP() << "no symbolic link to a file can be made here: " << why;
      if (c.Entry == TEntry::teDangling) fs::remove(target);
      break;
    case TEntry::teFolder: fs::create_directory(side); break;
  }
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/B"});

  // A folder at the deleted-lines name is refused whether or not lines are
  // dropped; at the backup name only when there is a backup to make.
  const bool refused = c.Entry == TEntry::teFolder && (c.At == TName::tnDeletedLines || c.Changes);
  EXPECT_EQ(run.ExitCode, refused ? 1 : 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), c.Changes && !refused ? kResult : original);
  if (c.Entry == TEntry::teDangling) {
    EXPECT_FALSE(EntryExists(target)) << "made through the dangling link";
  } else if (c.Entry != TEntry::teFolder) {
    EXPECT_EQ(ReadBytes(target), kOutside) << "written through the link";
  }
  if (c.Entry == TEntry::teFolder) {
    EXPECT_TRUE(fs::is_directory(side) && fs::is_empty(side));
  } else if (c.At == TName::tnDeletedLines) {
    // The dropped lines are a file of the tool's own; with none dropped, the
    // stale name goes and its target stays.
    if (c.Changes) {
      EXPECT_EQ(ReadBytes(side), kDropped);
    } else {
      EXPECT_FALSE(EntryExists(side));
    }
  } else if (c.Changes) {
    EXPECT_EQ(ReadBytes(side), original);
  }
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(test::LooksLikeTempName(name)) << name << " left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SideNameEntryTest,
    ::testing::Values(TSideCase{"DeletedLinesHardLink", TName::tnDeletedLines, TEntry::teHardLink, true},
                      TSideCase{"StaleDeletedLinesHardLink", TName::tnDeletedLines, TEntry::teHardLink,
                                false},
                      TSideCase{"DeletedLinesSymlink", TName::tnDeletedLines, TEntry::teSymlink, true},
                      TSideCase{"StaleDeletedLinesSymlink", TName::tnDeletedLines, TEntry::teSymlink, false},
                      TSideCase{"DeletedLinesDanglingLink", TName::tnDeletedLines, TEntry::teDangling, true},
                      TSideCase{"DeletedLinesFolder", TName::tnDeletedLines, TEntry::teFolder, true},
                      TSideCase{"StaleDeletedLinesFolder", TName::tnDeletedLines, TEntry::teFolder, false},
                      TSideCase{"BackupHardLink", TName::tnBackup, TEntry::teHardLink, true},
                      TSideCase{"BackupSymlink", TName::tnBackup, TEntry::teSymlink, true},
                      TSideCase{"BackupDanglingLink", TName::tnBackup, TEntry::teDangling, true},
                      TSideCase{"BackupFolder", TName::tnBackup, TEntry::teFolder, true},
                      TSideCase{"BackupFolderOfAnUnchangedFile", TName::tnBackup, TEntry::teFolder, false}),
    RowName<TSideCase>);

// A link at the log's name, or a second name there of a file elsewhere, is
// refused with 5 (the failure report, exit code 1) and never followed or
// written through, also when it leads nowhere.
TEST(LogLinkTest, LinkAtTheLogsNameIsRefusedAndNotFollowed) {
  for (const TEntry entry : {TEntry::teSymlink, TEntry::teDangling, TEntry::teHardLink}) {
    SCOPED_TRACE(entry == TEntry::teSymlink    ? "to a file outside"
                 : entry == TEntry::teDangling ? "dangling"
                                               : "second name");
#ifdef _WIN32
    if (entry == TEntry::teSymlink && RunningUnderWine())
      continue;  // Wine shows such a link as the file it leads to
#endif
    TVantrim tool;
    TTempDir outside;
    const std::string target = outside / "target.txt";
    WriteBytes(target, kOutside);
    if (entry == TEntry::teHardLink) {
      std::error_code error;
      fs::create_hard_link(target, tool.LogFile(), error);
      if (error) GTEST_SKIP() << "no second name of a file can be made here: " << error.message();
    } else if (std::string why = MakeSymlink(tool.LogFile(), target); !why.empty()) {
      GTEST_SKIP() << "no symbolic link to a file can be made here: " << why;
    }
    if (entry == TEntry::teDangling) fs::remove(target);
    const TRunResult run = tool.Run({});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("\r\nFile access denied.\r\n"), std::string::npos) << run.Err;
    if (entry == TEntry::teDangling) {
      EXPECT_FALSE(EntryExists(target)) << "made through the dangling link";
    } else {
      EXPECT_EQ(ReadBytes(target), kOutside);
    }
  }
}

// A file of two names is rewritten in place, so both names show the result (a
// rename would have left the other name with the old content); its backup is
// a copy of its own.
TEST(LinkedFileTest, BothNamesHoldTheResultAndTheBackupTheOriginal) {
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, kChanging);
  fs::create_hard_link(file, dir / "other name");
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/B"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kResult);
  EXPECT_EQ(ReadBytes(dir / "other name"), kResult);
  EXPECT_EQ(ReadBytes(dir / "Copy of a.txt"), kChanging);
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(test::LooksLikeTempName(name)) << name << " left behind";
  }
}

// A symbolic link met by the scan is passed over without a line, however it
// leads outside the start folder; the file beside it is fixed as usual.
TEST(ScannedLinkTest, LinkToAFileOutsideIsPassedOver) {
  TTempDir dir;
  TTempDir outside;
  const std::string target = outside / "target.txt";
  WriteBytes(target, kChanging);
  WriteBytes(dir / "plain.txt", kChanging);
  if (std::string why = MakeSymlink(dir / "evil.txt", target); !why.empty())
    GTEST_SKIP() << "no symbolic link to a file can be made here: " << why;
  TVantrim tool;
  const TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/R"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out.find("evil"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\r\nTotal: 1 Files processed\r\nTotal: 1 Files changed\r\n"), std::string::npos)
      << run.Out;
  EXPECT_EQ(ReadBytes(target), kChanging);
  EXPECT_EQ(ReadBytes(dir / "plain.txt"), kResult);
  EXPECT_FALSE(EntryExists(dir / "evil_Deleted.txt"));
}

}  // namespace
}  // namespace vantrim::test
