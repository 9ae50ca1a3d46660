// The Win32 backend against real files, folders and code pages. Where Wine
// differs from Windows in a way a test sees, the test states Windows' behaviour
// and the Wine exception is marked with its reason.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/replace_steps.h"
#include "platform/threads.h"
#include "support/test_support.h"
#include "support/win32_host.h"

namespace vantrim::platform {
namespace {

namespace fs = std::filesystem;
using test::ErrorCodeOf;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// ---------------------------------------------------------------- files

TEST(Win32OpenTest, SecondOpeningConflictsWith32UnlessBothRead) {
  const std::pair<TOpenMode, const char*> modes[] = {{TOpenMode::omRead, "read"},
                                                     {TOpenMode::omCreateWrite, "create"},
                                                     {TOpenMode::omAppendExisting, "append"}};
  TTempDir dir;
  const std::string path = dir / "held.txt";
  for (const auto& [held, heldName] : modes) {
    for (const auto& [second, secondName] : modes) {
      SCOPED_TRACE(std::string(heldName) + " then " + secondName);
      WriteBytes(path, "content");
      TFileHandle first = OpenFile(path, held);
      const bool bothRead = held == TOpenMode::omRead && second == TOpenMode::omRead;
      EXPECT_EQ(ErrorCodeOf([&] { TFileHandle again = OpenFile(path, second); }), bothRead ? 0 : 32);
      CloseFile(first);
      // A refused opening for writing has not emptied the file.
      if (held != TOpenMode::omCreateWrite) {
        EXPECT_EQ(ReadBytes(path), "content");
      }
    }
  }
}

TEST(Win32OpenTest, RefusedOpensCarryTheSystemsCode) {
  TTempDir dir;
  fs::create_directory(dir / "folder");
  struct TCase {
    const char* What;
    std::string Path;
    TOpenMode Mode;
    int Code;
  };
  const TCase cases[] = {
      {"missing file, read", dir / "missing.txt", TOpenMode::omRead, 2},
      {"missing file, append", dir / "missing.txt", TOpenMode::omAppendExisting, 2},
      {"missing folder, read", dir / "no\\x.txt", TOpenMode::omRead, 3},
      {"missing folder, create", dir / "no\\x.txt", TOpenMode::omCreateWrite, 3},
      {"folder, read", dir / "folder", TOpenMode::omRead, 5},
      {"folder, create", dir / "folder", TOpenMode::omCreateWrite, 5},
      {"empty path", "", TOpenMode::omRead, 3},
      {"300-byte name", dir / std::string(300, 'y'), TOpenMode::omCreateWrite, 206},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorCodeOf([&] { OpenFile(c.Path, c.Mode); }), c.Code) << c.What;
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(Win32OpenTest, ReadOnlyFileRefusesWritingWith5) {
  if (test::RunningUnderWine())
    GTEST_SKIP() << "Wine keeps the read-only attribute in the Unix permission bits, which root ignores";
  TTempDir dir;
  const std::string path = dir / "ro.txt";
  WriteBytes(path, "kept");
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(path, TOpenMode::omCreateWrite); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(path, TOpenMode::omAppendExisting); }), 5);
  TFolder folder = OpenFolder(dir.Path() + "\\");
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "ro.txt"); }), 5);
  EXPECT_EQ(ReadBytes(path), "kept");
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

TEST(Win32FileTest, ExistenceAndDeletion) {
  TTempDir dir;
  WriteBytes(dir / "f.txt", "x");
  fs::create_directory(dir / "sub");
  EXPECT_TRUE(FileExists(dir / "f.txt"));
  EXPECT_FALSE(FileExists(dir / "sub")) << "a folder is no file";
  EXPECT_FALSE(FileExists(dir / "missing.txt"));
  EXPECT_FALSE(FileExists(""));

  TFolder folder = OpenFolder(dir.Path() + "\\");
  DeleteAt(folder, "f.txt");
  EXPECT_FALSE(fs::exists(dir / "f.txt"));
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "f.txt"); }), 2);
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "no\\f.txt"); }), 3);
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "sub"); }), 5);
  WriteBytes(dir / "held.txt", "x");
  TFileHandle held = OpenFile(dir / "held.txt", TOpenMode::omRead);
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "held.txt"); }), 32);
}

TEST(Win32TempFileTest, NewFileWithAHexNameOpenForWriting) {
  TTempDir dir;
  fs::create_directory(dir / "sub");
  TFolder folder = OpenFolder(dir.Path() + "\\");
  std::string first, second;
  TFileHandle one = CreateTempFileAt(folder, "", kTempPrefix, first);
  TFileHandle two = CreateTempFileAt(folder, "sub\\", kTempPrefix, second);
  EXPECT_TRUE(IsTempName(first)) << first;
  ASSERT_TRUE(second.starts_with("sub\\")) << second;
  EXPECT_TRUE(IsTempName(second.substr(4))) << second;
  WriteFile(one, "x", 1);
  CloseFile(one);
  CloseFile(two);
  EXPECT_EQ(ReadBytes(dir / first), "x");
  EXPECT_EQ(ReadBytes(dir / second), "");
  std::string none;
  EXPECT_NE(ErrorCodeOf([&] { CreateTempFileAt(folder, "missing\\", kTempPrefix, none); }), 0);
}

// ---------------------------------------------------------------- copies

// A file held as a fix holds it before it is backed up or replaced.
class Win32CopyTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  TFolder Folder = OpenFolder(Dir.Path() + "\\");
  TFileHandle Input;
  TFileIdentity Identity;

  void Hold(const std::string& name, const std::string& content, fs::file_time_type::duration age) {
    WriteBytes(Dir / name, content);
    fs::last_write_time(Dir / name, fs::last_write_time(Dir / name) - age);
    ASSERT_EQ(OpenInputAt(Folder, name, Input, Identity), TInputOpening::ioOpened);
    HoldForReplacement(Folder, name, Input);
  }
};

TEST_F(Win32CopyTest, BackupReplacesItsNameAndTakesTheFilesTime) {
  Hold("source.txt", "new\r\ncontent", std::chrono::hours(50));
  WriteBytes(Dir / "backup.txt", "an older and longer content");
  MakeBackupAt(Folder, "source.txt", Input, Identity, "backup.txt", TReplaceWay::rwRename);
  EXPECT_EQ(ReadBytes(Dir / "backup.txt"), "new\r\ncontent");
  // Compared with the time the source holds: setting a time keeps whole seconds only here.
  EXPECT_EQ(fs::last_write_time(Dir / "backup.txt"), fs::last_write_time(Dir / "source.txt"));
  EXPECT_LT(fs::last_write_time(Dir / "backup.txt"), fs::file_time_type::clock::now() - std::chrono::hours(49));
  MakeBackupAt(Folder, "source.txt", Input, Identity, "fresh.txt", TReplaceWay::rwRename);
  EXPECT_EQ(ReadBytes(Dir / "fresh.txt"), "new\r\ncontent");
}

TEST_F(Win32CopyTest, RefusedBackupsLeaveEverythingAlone) {
  Hold("source.txt", "new", std::chrono::hours(1));
  EXPECT_EQ(ErrorCodeOf([&] {
              MakeBackupAt(Folder, "source.txt", Input, Identity, "no\\x.txt", TReplaceWay::rwRename);
            }),
            3);
  EXPECT_EQ(ErrorCodeOf([&] {
              MakeBackupAt(Folder, "source.txt", Input, Identity, "source.txt", TReplaceWay::rwRename);
            }),
            5)
      << "a file backed up onto itself";
  CloseFile(Input);  // held alone, as for its replacement
  EXPECT_EQ(ReadBytes(Dir / "source.txt"), "new");
}

// The way a file of several names is replaced: every name sees the result,
// and the temporary file goes.
TEST_F(Win32CopyTest, RewriteInPlaceKeepsTheOtherNames) {
  Hold("a.txt", "a much longer old content", std::chrono::hours(1));
  fs::create_hard_link(Dir / "a.txt", Dir / "b.txt");
  std::string tempName;
  TFileHandle temp = CreateTempFileAt(Folder, "", kTempPrefix, tempName);
  WriteFile(temp, "new text", 8);
  ReplaceAt(Folder, "a.txt", Input, Identity, tempName, temp, TReplaceWay::rwCopyInPlace);
  EXPECT_EQ(ReadBytes(Dir / "a.txt"), "new text");
  EXPECT_EQ(ReadBytes(Dir / "b.txt"), "new text");
  EXPECT_FALSE(fs::exists(Dir / tempName));
}

// ---------------------------------------------------------------- folders and paths

// Takes a link made by MakeFolderLink away before its folder goes, so that the
// target is not followed.
struct TLinkRemover {
  std::string Link;
  ~TLinkRemover() { test::RemoveFolderLink(Link); }
};

TEST(Win32ListFolderTest, EveryEntryWithItsFolderBit) {
  TTempDir dir;
  WriteBytes(dir / "notes.txt", "x");
  WriteBytes(dir / "README", "x");  // "*.*" lists names without a dot too
  WriteBytes(dir / ".hidden", "x");
  fs::create_directory(dir / "sub");
  const std::string linkRefused = test::MakeFolderLink(dir / "link", dir / "sub");
  TLinkRemover remover{dir / "link"};

  std::map<std::string, std::uint32_t> entries;
  TFolder folder = OpenFolder(dir.Path() + "\\");
  for (const TSearchRec& entry : ListFolder(folder)) entries[entry.Name] = entry.Attr;
  std::vector<std::string> names;
  for (const auto& [name, attr] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "README", "notes.txt", "sub"}))
      << "a link to a folder is left out";
  EXPECT_TRUE(entries["."] & faDirectory);
  EXPECT_TRUE(entries["sub"] & faDirectory);
  EXPECT_FALSE(entries["notes.txt"] & faDirectory);
  EXPECT_FALSE(entries["notes.txt"] & faVolumeID);

  TFolder missing = OpenFolder(dir / "missing\\");
  EXPECT_TRUE(ListFolder(missing).empty());
  if (!linkRefused.empty()) GTEST_SKIP() << "no link to a folder could be made here: " << linkRefused;
}

TEST(Win32OpenFolderTest, OnlyARealSubfolderIsEnteredAndAnOpenOneStaysWhereItIs) {
  TTempDir dir;
  fs::create_directory(dir / "sub");
  WriteBytes(dir / "file", "x");
  const std::string linkRefused = test::MakeFolderLink(dir / "link", dir / "sub");
  TLinkRemover remover{dir / "link"};
  TFolder parent = OpenFolder(dir.Path() + "\\");
  ASSERT_TRUE(parent.IsOpen());
  EXPECT_FALSE(OpenFolder(dir / "missing\\").IsOpen());
  struct TCase {
    const char* Name;
    TSubfolderOpening Opening;
  };
  std::vector<TCase> cases = {{"sub", TSubfolderOpening::soOpened},
                              {"file", TSubfolderOpening::soPassedOver},
                              {"gone", TSubfolderOpening::soPassedOver}};
  if (linkRefused.empty()) cases.push_back({"link", TSubfolderOpening::soPassedOver});
  for (const TCase& c : cases) {
    TFolder subfolder;
    EXPECT_EQ(OpenSubfolder(parent, c.Name, subfolder), c.Opening) << c.Name;
    EXPECT_EQ(subfolder.IsOpen(), c.Opening == TSubfolderOpening::soOpened) << c.Name;
    EXPECT_EQ(subfolder.Path(), dir / c.Name + "\\");
  }

  // While it is open it cannot be renamed or removed, so the paths formed in
  // it keep naming the folder that was listed.
  std::error_code refused;
  {
    TFolder subfolder;
    ASSERT_EQ(OpenSubfolder(parent, "sub", subfolder), TSubfolderOpening::soOpened);
    fs::rename(dir / "sub", dir / "moved", refused);
    EXPECT_TRUE(refused) << "an open folder was renamed";
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
  }
  fs::rename(dir / "sub", dir / "moved");
  if (!linkRefused.empty()) GTEST_SKIP() << "no link to a folder could be made here: " << linkRefused;
}

TEST(Win32OpenInputTest, TheFileItselfWithItsIdentityAndNeverALink) {
  TTempDir dir;
  WriteBytes(dir / "a.txt", "12345");
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  fs::create_directory(dir / "sub");
  TFolder folder = OpenFolder(dir.Path() + "\\");
  TFileHandle input, second;
  TFileIdentity identity, other;
  ASSERT_EQ(OpenInputAt(folder, "a.txt", input, identity), TInputOpening::ioOpened);
  EXPECT_EQ(identity.Size, 5u);
  EXPECT_EQ(identity.Links, 2u);
  // Readers share it, writers are refused.
  ASSERT_EQ(OpenInputAt(folder, "b.txt", second, other), TInputOpening::ioOpened);
  EXPECT_TRUE(other.SameContentAs(identity)) << "the same file by its other name";
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(dir / "a.txt", TOpenMode::omAppendExisting); }), 32);
  EXPECT_TRUE(IdentityAt(folder, "a.txt", other) && other.SameContentAs(identity));

  TFileHandle none;
  EXPECT_EQ(OpenInputAt(folder, "gone.txt", none, other), TInputOpening::ioGone);
  EXPECT_EQ(ErrorCodeOf([&] { OpenInputAt(folder, "sub", none, other); }), 5);
  EXPECT_FALSE(IdentityAt(folder, "sub", other));
  TTempDir outside;
  const std::string target = outside / "target.txt";
  WriteBytes(target, "target");
  const std::string linkRefused = test::MakeFileLink(dir / "link.txt", target);
  if (!linkRefused.empty()) GTEST_SKIP() << "no link to a file could be made here: " << linkRefused;
  EXPECT_EQ(OpenInputAt(folder, "link.txt", none, other), TInputOpening::ioLink);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(IdentityAt(folder, "link.txt", other));
  // Removing the name removes the link, never its target (Wine's DeleteFileA
  // alone would remove the target).
  DeleteAt(folder, "link.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.txt")));
  EXPECT_EQ(ReadBytes(target), "target");
}

// Before the backup and the replacement the file is opened anew so that no
// other opener may hold it; a reader that holds it then, such as a second
// run, makes that fail with 32.
TEST(Win32HoldTest, RefusedWhileAReaderHoldsTheFileThenRefusesEveryOpener) {
  TTempDir dir;
  const std::string path = dir / "a.txt";
  WriteBytes(path, "content");
  TFolder folder = OpenFolder(dir.Path() + "\\");
  TFileHandle input;
  TFileIdentity identity;
  ASSERT_EQ(OpenInputAt(folder, "a.txt", input, identity), TInputOpening::ioOpened);
  {
    TFileHandle reader = OpenFile(path, TOpenMode::omRead);
    EXPECT_EQ(ErrorCodeOf([&] { HoldForReplacement(folder, "a.txt", input); }), 32);
  }
  ASSERT_EQ(OpenInputAt(folder, "a.txt", input, identity), TInputOpening::ioOpened);
  HoldForReplacement(folder, "a.txt", input);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(path, TOpenMode::omRead); }), 32);
  CheckUnchangedAt(folder, "a.txt", identity);
  input = TFileHandle();
  WriteBytes(path, "changed");
  EXPECT_EQ(ErrorCodeOf([&] { CheckUnchangedAt(folder, "a.txt", identity); }), 32);
}

TEST(Win32FullPathTest, ResolvesByNameAlone) {
  TTempDir dir;
  const fs::path saved = fs::current_path();
  fs::current_path(dir.Path());
  struct TCase {
    std::string Name, Full;
  };
  const std::string here = dir.Path();
  const std::string drive = here.substr(0, 2);
  const TCase cases[] = {
      {"notes.txt", here + "\\notes.txt"},
      {".\\a\\..\\b\\*.txt", here + "\\b\\*.txt"},
      {"sub\\", here + "\\sub\\"},
      {"C:\\a\\.\\b\\..\\c.txt", "C:\\a\\c.txt"},
      {"\\x\\y?.txt", drive + "\\x\\y?.txt"},
      {"C:/a/b.txt", "C:\\a\\b.txt"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FullPathName(c.Name), c.Full) << c.Name;
  fs::current_path(saved);
}

// ---------------------------------------------------------------- process

TEST(Win32ProcessTest, ProgramFileAndImage) {
  const std::string self = ProgramFilePath();
  EXPECT_TRUE(std::regex_match(self, std::regex("[A-Za-z]:\\\\.*\\\\vantrim_tests\\.exe", std::regex::icase)))
      << self;
  // The image of an executable starts a page or more below its first code.
  const std::uint32_t offset = ImageOffset(reinterpret_cast<const void*>(&FullPathName));
  EXPECT_GE(offset, 0x1000u);
  EXPECT_LT(offset, fs::file_size(self));
}

TEST(Win32ProcessTest, FailureReportIsInTheOemCodePage) {
  // A program file named with an i diaeresis: 239 in code page 1252, 139 in
  // the OEM code pages 437 and 850. Its log cannot be made (a folder holds the
  // name), so the run ends with the failure report that names the program.
  TTempDir dir;
  const std::string program = dir / "v\xEFntrim.exe";
  fs::copy_file(VANTRIM_EXE_PATH, program);
  fs::create_directory(dir / "VantrimLog.txt");
  const test::TChildResult run = test::RunChild(program, {});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(std::regex_match(run.Err, std::regex("Exception EInOutError in module v\x8Bntrim\\.exe at "
                                                   "[0-9A-F]{8}\\.\r\nFile access denied\\.\r\n\r\n")))
      << run.Err;
}

// The worker threads of the core (CreateThread, SRWLOCK and
// CONDITION_VARIABLE behind the seam) run under Wine too, and work on files
// there.
TEST(Win32ThreadTest, AWorkerThreadRunsAndHandsBackItsResult) {
  TTempDir dir;
  const std::string path = dir / "worker.txt";
  TMutex mutex;
  TCondition changed;
  bool go = false, done = false;
  std::thread::id worker;
  TThread thread([&] {
    TLock lock(mutex);
    changed.Wait(lock, [&] { return go; });
    worker = std::this_thread::get_id();
    TFileHandle file = OpenFile(path, TOpenMode::omCreateWrite);
    WriteFile(file, "done", 4);
    CloseFile(file);
    done = true;
    changed.NotifyAll();
  });
  {
    TLock lock(mutex);
    go = true;
  }
  changed.NotifyAll();
  {
    TLock lock(mutex);
    changed.Wait(lock, [&] { return done; });
  }
  thread.Join();
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(ReadBytes(path), "done");
}

// For the user's locale, when its settings are written down here. The cross
// build's CTest runs this test once more with LANG=ja_JP.SJIS, which Wine takes
// for the locale ja-JP.
TEST(Win32LocaleTest, SettingsOfTheUsersLocale) {
  struct TExpected {
    std::string Pattern;
    std::string WinePattern;  // where Wine's locale data differs from Windows'
    char DateSeparator, TimeSeparator;
    bool TwentyFourHour, LeadingZero, MarkerFirst;
    std::string Am, Pm;
  };
  const std::map<std::string, TExpected> known = {
      {"en-US", {"M/d/yyyy", "M/d/yyyy", '/', ':', false, false, false, "AM", "PM"}},
      {"de-DE", {"dd.MM.yyyy", "dd.MM.yyyy", '.', ':', true, true, false, "", ""}},
      // The markers are in code page 932.
      {"ja-JP",
       {"yyyy/MM/dd", "yyyy/M/d", '/', ':', true, false, false, "\x8C\xDF\x91\x4F", "\x8C\xDF\x8C\xE3"}},
  };
  const std::string name = test::UserLocaleName();
  auto it = known.find(name);
  if (it == known.end()) GTEST_SKIP() << "no settings written down for the user's locale " << name;
  const TExpected& e = it->second;
  const TLocaleSettings s = UserLocaleSettings();
  EXPECT_EQ(s.ShortDatePattern, test::RunningUnderWine() ? e.WinePattern : e.Pattern);
  EXPECT_EQ(s.DateSeparator, e.DateSeparator);
  EXPECT_EQ(s.TimeSeparator, e.TimeSeparator);
  EXPECT_EQ(s.TwentyFourHour, e.TwentyFourHour);
  EXPECT_EQ(s.HourLeadingZero, e.LeadingZero);
  EXPECT_EQ(s.MarkerFirst, e.MarkerFirst);
  if (!e.TwentyFourHour) {
    EXPECT_EQ(s.AmMarker, e.Am);
    EXPECT_EQ(s.PmMarker, e.Pm);
  }
}

// ---------------------------------------------------------------- upper-casing

class Win32UpperCaseTest : public ::testing::Test {
 protected:
  void TearDown() override { SelectCodePageLocale(""); }
};

TEST_F(Win32UpperCaseTest, EachCodePageMapsItsOwnLetters) {
  struct TCase {
    const char* Locale;
    std::string Text, Upper;
  };
  const TCase cases[] = {
      {"C", "abc xyz{", "ABC XYZ{"},
      {"C", "\xE9\xFF", "\xE9\xFF"},
      // Code page 1252: é É, ÿ Ÿ, š Š; ß and the micro sign have no upper case.
      {"en_US.ISO-8859-1", "caf\xE9", "CAF\xC9"},
      {"en_US.ISO-8859-1", "\xFF\x9A", "\x9F\x8A"},
      {"en_US.ISO-8859-1", "\xDF\xB5", "\xDF\xB5"},
      {"en_US.ISO-8859-1", std::string("a\0b", 3), std::string("A\0B", 3)},
      // Code page 932: the second byte of a double-byte character is never
      // taken for an ASCII letter (82 61 is a full-width B and stays); a
      // full-width a (82 81) becomes a full-width A (82 60); a lead byte at the
      // end stays.
      {"ja_JP.SJIS", "a\x82\x61z", "A\x82\x61Z"},
      {"ja_JP.SJIS", "\x82\x81", "\x82\x60"},
      {"ja_JP.SJIS", "x\x82", "X\x82"},
      // UTF-8: characters mapped, bytes that are no UTF-8 unchanged.
      {"C.UTF-8", "caf\xC3\xA9", "CAF\xC3\x89"},
      {"C.UTF-8",
       "a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3"},
      {"C.UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  std::string out = "stale content longer than any result";
  for (const TCase& c : cases) {
    SelectCodePageLocale(c.Locale);
    UpperCaseText(c.Text, out);
    EXPECT_EQ(out, c.Upper) << c.Locale << ": " << c.Text;
  }
}

TEST_F(Win32UpperCaseTest, CharsetAndLeadBytesOfEachCodePage) {
  SelectCodePageLocale("en_US.ISO-8859-1");
  EXPECT_EQ(UserCodePage().Charset, TCharset::csSingleByte);
  EXPECT_EQ(UserCodePage().Upper[0xE9], 0xC9);
  EXPECT_FALSE(UserCodePage().Lead[0x82]);
  SelectCodePageLocale("C.UTF-8");
  EXPECT_EQ(UserCodePage().Charset, TCharset::csUtf8);
  SelectCodePageLocale("ja_JP.SJIS");
  const TCodePage& page = UserCodePage();
  ASSERT_EQ(page.Charset, TCharset::csDoubleByte);
  for (int b : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(page.Lead[b]) << b;
  for (int b : {0x41, 0x80, 0xA0, 0xDF, 0xFD}) EXPECT_FALSE(page.Lead[b]) << b;
}

// The user's own double-byte code page is upper-cased by CharUpperBuffA. Wine
// takes a process's code page from its Unix locale, and the cross build's
// CTest runs this test once more with LANG=ja_JP.SJIS, which gives code page
// 932; elsewhere the user's code page is single-byte and the test is skipped.
TEST_F(Win32UpperCaseTest, UsersDoubleByteCodePage) {
  const TCodePage& page = UserCodePage();
  if (page.Charset != TCharset::csDoubleByte) GTEST_SKIP() << "the user's code page is not double-byte";
  ASSERT_TRUE(page.Lead[0x82]) << "code page 932 expected";
  std::string out;
  UpperCaseText("a\x82\x61z\x82\x81", out);
  EXPECT_EQ(out, "A\x82\x61Z\x82\x60");
  // A text of many pieces, with a double-byte character across each piece's end.
  std::string text, upper;
  for (int i = 0; i < 50000; ++i) text += "b\x82\x81", upper += "B\x82\x60";
  UpperCaseText(text, out);
  EXPECT_EQ(out, upper);
}

TEST_F(Win32UpperCaseTest, UnknownLocaleIsRefusedWith87) {
  EXPECT_EQ(ErrorCodeOf([] { SelectCodePageLocale("xx_YY.NO-SUCH-SET"); }), 87);
  EXPECT_EQ(ErrorCodeOf([] { SelectCodePageLocale("not a locale"); }), 87);
  EXPECT_EQ(ErrorCodeOf([] { SelectCodePageLocale(".99999"); }), 87);
}

}  // namespace
}  // namespace vantrim::platform

#endif  // _WIN32
