// The replacement of a changed file as each backend takes it, on a real
// folder: every way, with and without a backup, dropped lines and an earlier
// deleted-lines file; the steps it tells, in their order; and what a refusal
// leaves, before and after the result is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/replace_steps.h"
#include "support/test_support.h"
#ifdef _WIN32
#include "support/win32_host.h"
#endif

namespace vantrim::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

#ifdef _WIN32
constexpr bool kExchanges = false;  // the result is moved over the file
#else
constexpr bool kExchanges = true;  // the result and the file exchange their names
#endif

constexpr const char* kDeletedSaved = "deleted lines saved";
constexpr const char* kResultTaken = "result taken";
constexpr const char* kBackedUp = "backed up";

// The steps a replacement tells, in their order.
struct TRecordedSteps final : TReplaceSteps {
  std::vector<std::string> Told;
  void DeletedLinesSaved() override { Told.push_back(kDeletedSaved); }
  void ResultTaken() override { Told.push_back(kResultTaken); }
  void BackedUp() override { Told.push_back(kBackedUp); }
};

// A folder whose file "file" holds "old", held as a fix holds it for its
// replacement, with the new files its filter left beside it: the result "new"
// and, when lines were dropped, the file of the dropped lines.
struct TReplacementFixture : ::testing::Test {
  TTempDir Dir;
  TFolder Folder;
  TFileHandle Input, Temp;
  TFileIdentity Identity;
  std::string TempName, DeletedTempName;
  TReplaceWay Way = TReplaceWay::rwRename;

  void Lay(bool secondName, bool dropped) {
    WriteBytes(Dir / "file", "old");
    fs::permissions(Dir / "file", fs::perms(0640));
    if (secondName) fs::create_hard_link(Dir / "file", Dir / "other name");
    Folder = OpenFolder(Dir.Path() + test::Sep());
    ASSERT_EQ(OpenInputAt(Folder, "file", Input, Identity), TInputOpening::ioOpened);
    Temp = CreateTempFileAt(Folder, "", kTempPrefix, TempName);
    WriteFile(Temp, "new", 3);
    if (dropped) {
      TFileHandle lines = CreateTempFileAt(Folder, "", kTempPrefix, DeletedTempName);
      WriteFile(lines, "dropped", 7);
      CloseFile(lines);
    }
    Way = PrepareReplacement(Input, Identity, Temp);
    if (Way == TReplaceWay::rwRename) CloseFile(Temp);
    HoldForReplacement(Folder, "file", Input);
  }

  TReplacement Request(const std::string& stale, const std::string& backup, bool earlierDeleted = false) {
    return {.Name = "file",
            .Input = Input,
            .Identity = Identity,
            .TempName = TempName,
            .Temp = Temp,
            .Way = Way,
            .DeletedTempName = DeletedTempName,
            .DeletedName = "file.deleted",
            .DeletedNameTaken = earlierDeleted,
            .StaleName = stale,
            .BackupName = backup};
  }
};

struct TWayCase {
  const char* Name;
  bool SecondName;  // a file of two names, rewritten in place
  bool Dropped;     // lines were dropped
  bool Stale;       // an earlier deleted-lines file is there, to go
  bool Backup;
  bool EarlierDeleted = false;  // an earlier deleted-lines file, which the dropped lines replace
  bool EarlierBackup = false;   // an earlier backup, which the new one replaces
};

void PrintTo(const TWayCase& row, std::ostream* out) { *out << row.Name; }

class ReplacementWayTest : public TReplacementFixture, public ::testing::WithParamInterface<TWayCase> {};

TEST_P(ReplacementWayTest, PutsEveryNewFileInPlaceAndTellsEachStepInOrder) {
  const TWayCase& row = GetParam();
  Lay(row.SecondName, row.Dropped);
  ASSERT_EQ(Way, row.SecondName ? TReplaceWay::rwCopyInPlace : TReplaceWay::rwRename);
  if (row.Stale) WriteBytes(Dir / "earlier.deleted", "earlier");
  if (row.EarlierDeleted) WriteBytes(Dir / "file.deleted", "earlier");
  if (row.EarlierBackup) WriteBytes(Dir / "file.backup", "earlier backup");
  TRecordedSteps steps;
  ReplaceChangedFileAt(
      Folder, Request(row.Stale ? "earlier.deleted" : "", row.Backup ? "file.backup" : "", row.EarlierDeleted),
      steps);

  EXPECT_EQ(ReadBytes(Dir / "file"), "new");
  if (row.SecondName) {
    EXPECT_EQ(ReadBytes(Dir / "other name"), "new") << "rewritten in place: one file";
  }
  EXPECT_EQ(test::PathExists(Dir / "file.deleted"), row.Dropped || row.EarlierDeleted);
  if (row.Dropped) {
    EXPECT_EQ(ReadBytes(Dir / "file.deleted"), "dropped");
  }
  EXPECT_FALSE(test::PathExists(Dir / "earlier.deleted"));
  EXPECT_EQ(test::PathExists(Dir / "file.backup"), row.Backup);
  if (row.Backup) {
    EXPECT_EQ(ReadBytes(Dir / "file.backup"), "old");
  }
  EXPECT_EQ(test::TempFilesIn(Dir.Path()), std::vector<std::string>()) << "a temporary file is left";
#ifndef _WIN32
  EXPECT_EQ(fs::status(Dir / "file").permissions(), fs::perms(0640));
#endif

  // The result is told taken as it is (a rewrite in place before it begins);
  // the dropped lines saved and the backup made once the file holds its
  // result, in this order.
  std::vector<std::string> expected = {kResultTaken};
  if (row.Dropped) expected.push_back(kDeletedSaved);
  if (row.Backup) expected.push_back(kBackedUp);
  EXPECT_EQ(steps.Told, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplacementWayTest,
    ::testing::Values(TWayCase{"Renamed", false, false, false, false},
                      TWayCase{"RenamedWithDroppedLinesAndBackup", false, true, false, true},
                      TWayCase{"RenamedAfterAnEarlierDeletedLinesFile", false, false, true, false},
                      TWayCase{"RenamedOverAnEarlierDeletedLinesFile", false, true, false, true, true},
                      TWayCase{"RenamedOverAnEarlierBackup", false, true, false, true, false, true},
                      TWayCase{"InPlaceOfTwoNames", true, false, false, false},
                      TWayCase{"InPlaceWithDroppedLinesAndBackup", true, true, false, true},
                      TWayCase{"InPlaceOverAnEarlierDeletedLinesFile", true, true, false, false, true},
                      TWayCase{"InPlaceOverAnEarlierBackup", true, true, false, true, false, true}),
    [](const auto& row) { return std::string(row.param.Name); });

// A backup name the backup cannot take is refused before anything is put in
// place: the file, its earlier deleted-lines file and the new files beside it
// (the caller's to remove) stay as they are, and no step is told.
TEST_F(TReplacementFixture, RefusedBackupNamePutsNothingInPlace) {
  for (const char* backup : {"a folder", "no folder/file.backup"}) {
    SCOPED_TRACE(backup);
    Folder = TFolder();
    for (const auto& entry : fs::directory_iterator(Dir.Path())) fs::remove_all(entry.path());
    Lay(false, true);
    fs::create_directory(Dir / "a folder");
    WriteBytes(Dir / "earlier.deleted", "earlier");
    TRecordedSteps steps;
    EXPECT_NE(test::ErrorCodeOf([&] { ReplaceChangedFileAt(Folder, Request("earlier.deleted", backup), steps); }),
              0);
    Input = TFileHandle();  // held, the file cannot be read on every system
    EXPECT_EQ(steps.Told, std::vector<std::string>());
    EXPECT_EQ(ReadBytes(Dir / "file"), "old");
    EXPECT_EQ(ReadBytes(Dir / "earlier.deleted"), "earlier");
    EXPECT_FALSE(test::PathExists(Dir / "file.deleted"));
    EXPECT_EQ(ReadBytes(Dir / TempName), "new");
    EXPECT_EQ(ReadBytes(Dir / DeletedTempName), "dropped");
  }
}

// What happens to the result as the way that makes the backup first puts it
// in place (on POSIX the way where names cannot be exchanged, taken here
// directly).
enum class TResultFate {
  rfTaken,     // it takes the file's name
  rfGone,      // it is gone before it can: the file stays its original
  rfHeld,      // another program holds the file open, sharing everything (Win32): the same
  rfSavedAnew  // another program saves the file anew before the backup is made (POSIX)
};

struct TBackupFirstCase {
  const char* Name;
  TResultFate Fate;
  bool EarlierBackup;
  bool SecondName = false;  // rewritten in place
};

void PrintTo(const TBackupFirstCase& row, std::ostream* out) { *out << row.Name; }

class BackupFirstTest : public TReplacementFixture, public ::testing::WithParamInterface<TBackupFirstCase> {};

// An earlier backup goes once the file holds its result. When the result
// cannot take the file's name and the file is still its original, the new
// backup is taken back and not told: an earlier one is as it was, and none is
// left where there was none. When the file was changed meanwhile, the new
// backup holds the original and is told, and the earlier one stays beside it
// under a temporary name.
TEST_P(BackupFirstTest, EarlierBackupSurvivesAFailure) {
  const TBackupFirstCase& row = GetParam();
  Lay(row.SecondName, false);
  if (row.EarlierBackup) WriteBytes(Dir / "file.backup", "earlier backup");
  std::vector<std::string> left;  // the temporary files' content
  TFileHandle reader;
  switch (row.Fate) {
    case TResultFate::rfTaken: break;
    case TResultFate::rfGone: fs::remove(Dir / TempName); break;
    case TResultFate::rfHeld:
#ifdef _WIN32
      reader = test::OpenSharingEverything(Dir / "file");
      ASSERT_TRUE(reader.IsOpen());
      left.push_back("new");
#endif
      break;
    case TResultFate::rfSavedAnew:
      WriteBytes(Dir / "theirs", "theirs");
      fs::rename(Dir / "theirs", Dir / "file");
      left.push_back("new");  // a rewrite in place keeps its result beside the file
      if (row.EarlierBackup) left.push_back("earlier backup");
      break;
  }
  const TReplacement replacement = Request("", "file.backup");
  TRecordedSteps steps;
  const int code = test::ErrorCodeOf([&] {
    PutInPlaceAfterDeletedLines(Folder, replacement, steps, [&](TReplaceSteps& told) {
      BackUpAndPutResultInPlace(Folder, replacement, told);
    });
  });
  reader = TFileHandle();
  Input = TFileHandle();
  Temp = TFileHandle();

  switch (row.Fate) {
    case TResultFate::rfTaken:
      EXPECT_EQ(code, 0);
      EXPECT_EQ(ReadBytes(Dir / "file"), "new");
      EXPECT_EQ(ReadBytes(Dir / "file.backup"), "old");
      EXPECT_EQ(steps.Told, (std::vector<std::string>{kResultTaken, kBackedUp}));
      break;
    case TResultFate::rfGone:
    case TResultFate::rfHeld:
      EXPECT_NE(code, 0);
      EXPECT_EQ(ReadBytes(Dir / "file"), "old");
      if (row.EarlierBackup) {
        EXPECT_EQ(ReadBytes(Dir / "file.backup"), "earlier backup");
      } else {
        EXPECT_FALSE(test::PathExists(Dir / "file.backup"))
            << "a backup of a file that is its original is left";
      }
      EXPECT_EQ(steps.Told, std::vector<std::string>()) << "a backup taken back is told";
      break;
    case TResultFate::rfSavedAnew:
      EXPECT_EQ(code, 32);
      EXPECT_EQ(ReadBytes(Dir / "file"), "theirs");
      EXPECT_EQ(ReadBytes(Dir / "file.backup"), "old");
      EXPECT_EQ(steps.Told, std::vector<std::string>{kBackedUp});
      break;
  }
  std::vector<std::string> temps;
  for (const std::string& temp : test::TempFilesIn(Dir.Path())) temps.push_back(ReadBytes(temp));
  std::sort(temps.begin(), temps.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(temps, left);
}

std::vector<TBackupFirstCase> BackupFirstCases() {
  return {
      {"TakenOverAnEarlierBackup", TResultFate::rfTaken, true},
      {"GoneWithAnEarlierBackup", TResultFate::rfGone, true},
      {"GoneWithNoEarlierBackup", TResultFate::rfGone, false},
#ifdef _WIN32
      {"HeldByAReaderWithAnEarlierBackup", TResultFate::rfHeld, true},
      {"HeldByAReaderWithNoEarlierBackup", TResultFate::rfHeld, false},
#else
      {"SavedAnewOverAnEarlierBackup", TResultFate::rfSavedAnew, true, true},
#endif
  };
}

INSTANTIATE_TEST_SUITE_P(Fates, BackupFirstTest, ::testing::ValuesIn(BackupFirstCases()),
                         [](const auto& row) { return std::string(row.param.Name); });

#ifndef _WIN32
// Another program saves the file anew (a rename over it) after the hold: the
// exchange finds that what it displaced is not the file that was read and
// gives the name back, so the other program's file stays and the result is
// still the caller's, under its temporary name; the dropped lines are taken
// back, the earlier deleted-lines file back under its name.
TEST_F(TReplacementFixture, FileSavedAnewSinceTheHoldIsGivenBack) {
  Lay(false, true);
  WriteBytes(Dir / "file.deleted", "earlier");
  WriteBytes(Dir / "theirs", "theirs");
  fs::rename(Dir / "theirs", Dir / "file");
  TRecordedSteps steps;
  EXPECT_EQ(test::ErrorCodeOf([&] { ReplaceChangedFileAt(Folder, Request("", "file.backup", true), steps); }),
            32);
  EXPECT_EQ(steps.Told, std::vector<std::string>());
  EXPECT_EQ(ReadBytes(Dir / "file"), "theirs");
  EXPECT_EQ(ReadBytes(Dir / TempName), "new");
  EXPECT_EQ(ReadBytes(Dir / "file.deleted"), "earlier");
  EXPECT_FALSE(test::PathExists(Dir / "file.backup"));
  const std::vector<std::string> left = {Dir / TempName};
  EXPECT_EQ(test::TempFilesIn(Dir.Path()), left) << "the dropped lines are left beside it";
}

// A backup refused after the exchange (a folder that takes no new name) undoes
// it: the file is its original again, the result, already the replacement's,
// is removed by it, and the earlier deleted-lines file is back under its name.
TEST_F(TReplacementFixture, BackupRefusedAfterTheExchangeGivesTheOriginalBack) {
  fs::create_directory(Dir / "sub");
  if (std::system(("chattr +i '" + (Dir / "sub") + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a folder immutable here (needs root and a file system with inode flags)";
  struct TMutable {
    std::string Path;
    ~TMutable() { (void)std::system(("chattr -i '" + Path + "'").c_str()); }
  } restore{Dir / "sub"};
  Lay(false, true);
  WriteBytes(Dir / "file.deleted", "earlier");
  TRecordedSteps steps;
  EXPECT_EQ(
      test::ErrorCodeOf([&] { ReplaceChangedFileAt(Folder, Request("", "sub/file.backup", true), steps); }), 5);
  EXPECT_EQ(steps.Told, std::vector<std::string>{kResultTaken});
  EXPECT_EQ(ReadBytes(Dir / "file"), "old");
  EXPECT_EQ(ReadBytes(Dir / "file.deleted"), "earlier");
  EXPECT_EQ(test::TempFilesIn(Dir.Path()), std::vector<std::string>()) << "the result is left";
}
#endif

}  // namespace
}  // namespace vantrim::platform
