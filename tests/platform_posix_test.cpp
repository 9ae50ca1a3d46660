// The POSIX backend against real files, folders, mounts and locales.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/replace_steps.h"
#include "support/test_support.h"

namespace vantrim::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// The error code that running step raises, or 0 when it raises nothing.
template <typename TStep>
int ErrorCodeOf(TStep step) {
  // Only EInOutError is turned into a code; an exception of another type leaves this function and
  // fails the calling test. What step returns is dropped, so a handle opened inside a lambda lives
  // no longer than the lambda's own statement.
  try {
    step();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Serves the failure messages alone. The "?" is reached only by a value outside the four listed
// modes.
const char* ModeName(TOpenMode mode) {
  switch (mode) {
    case TOpenMode::omRead: return "omRead";
    case TOpenMode::omCreateWrite: return "omCreateWrite";
    case TOpenMode::omAppendExisting: return "omAppendExisting";
    case TOpenMode::omAppendOrCreate: return "omAppendOrCreate";
  }
  return "?";
}

// True only if the shell could be started and the command ended with status 0. Callers put paths
// between single quotes, so a path that itself held a single quote would break the command.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A tmpfs of the given size mounted on a fresh folder for the life of the
// object; the folder alone where mounting is not possible.
class TScratchMount {
 public:
  // The mount command needs the folder's path while Mounted is being initialized. That works
  // because Dir is declared before Mounted and members are built in the order of their
  // declaration.
  explicit TScratchMount(const std::string& size)
      : Mounted(Shell("mount -t tmpfs -o size=" + size + " tmpfs '" + Dir.Path() + "' 2>/dev/null")) {}
  ~TScratchMount() {
    // The destructor's body runs before Dir is destroyed, so the folder is unmounted before it is
    // removed. An open file would keep the mount busy; tests therefore declare their handles after
    // the mount, which destroys them first.
    if (Mounted) Shell("umount '" + Dir.Path() + "'");
  }
  bool IsMounted() const { return Mounted; }
  std::string operator/(const std::string& name) const { return Dir / name; }
  // The kernel refuses this remount while a file on the mount is open for writing, so whatever a
  // test writes beforehand must be closed by then.
  bool MakeReadOnly() const { return Shell("mount -o remount,ro '" + Dir.Path() + "'"); }
  const std::string& Path() const { return Dir.Path(); }

 private:
  // Must stay ahead of Mounted, whose initializer reads the path from here.
  TTempDir Dir;
  bool Mounted;
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in: written
// out in the test body it ends the test, inside a helper it would end only the helper.
#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)"

// ---------------------------------------------------------------- opening and sharing

TEST(PosixOpenTest, RefusedOpensCarryTheMappedCode) {
  TTempDir dir;
  WriteBytes(dir / "file", "x");
  fs::create_directory(dir / "sub");
  struct TCase {
    std::string Name;
    TOpenMode Mode;
    int Code;
  };
  // Three outcomes are told apart: 2 when the folder is there but the file is not, 3 when the path
  // itself cannot be followed, 5 when the name belongs to a folder. The name of 300 characters is
  // over the usual limit of 255 for one component and counts as a bad path, not as a missing file.
  const std::vector<TCase> cases = {
      {"missing", TOpenMode::omRead, 2},
      {"missing", TOpenMode::omAppendExisting, 2},
      {"nofolder/x", TOpenMode::omRead, 3},
      {"nofolder/x", TOpenMode::omCreateWrite, 3},
      {"file/x", TOpenMode::omRead, 3},  // a file used as a folder
      {std::string(300, 'n'), TOpenMode::omRead, 3},
      {"sub", TOpenMode::omRead, 5},
      {"sub", TOpenMode::omCreateWrite, 5},
      {"sub", TOpenMode::omAppendExisting, 5},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { OpenFile(dir / c.Name, c.Mode); }), c.Code)
        << c.Name.substr(0, 20) << " " << ModeName(c.Mode);
  }
  // Creating "nofolder/x" must fail without making the folder on the way.
  EXPECT_FALSE(test::PathExists(dir / "nofolder"));
}

TEST(PosixOpenTest, ReadOnlyMountRefusesWritingWith5) {
  TScratchMount mount("64k");
  SKIP_UNLESS_MOUNTED(mount);
  WriteBytes(mount / "file", "old");
  // The file has to be written before this line, as nothing can be laid on the mount afterwards.
  // Without the ASSERT, a failed remount would let the openings below succeed and empty the file.
  ASSERT_TRUE(mount.MakeReadOnly());
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(mount / "new", TOpenMode::omCreateWrite); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(mount / "file", TOpenMode::omCreateWrite); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(mount / "file", TOpenMode::omAppendExisting); }), 5);
  // Opening the folder itself is still possible on a read-only mount; only the changes asked of it
  // afterwards are refused.
  TFolder folder = OpenFolder(mount.Path() + "/");
  std::string temp;
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "file"); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { CreateTempFileAt(folder, "", kTempPrefix, temp); }), 5);
  EXPECT_EQ(ReadBytes(mount / "file"), "old");
  // The counterpart to the refusals above: reading the same file raises nothing, so the 5 comes
  // from the wish to write.
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(mount / "file", TOpenMode::omRead); }), 0);
}

TEST(PosixOpenTest, ImmutableFileRefusesWritingAndDeletingWith5) {
  TTempDir dir;
  WriteBytes(dir / "file", "old");
  // The operator / binds tighter than +, so dir / "file" becomes the full path first and is then
  // joined into the quoted command.
  if (!Shell("chattr +i '" + dir / "file" + "' 2>/dev/null"))
    GTEST_SKIP() << "chattr +i is not possible here (needs root on ext2/3/4 or a like file system)";
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(dir / "file", TOpenMode::omCreateWrite); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { OpenFile(dir / "file", TOpenMode::omAppendExisting); }), 5);
  TFolder folder = OpenFolder(dir.Path() + "/");
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "file"); }), 5);
  // The flag has to go before dir is destroyed, since an immutable file cannot be deleted even by
  // root. The checks above are EXPECT and not ASSERT, so a failing one still lets control reach
  // this line.
  Shell("chattr -i '" + dir / "file" + "'");
  EXPECT_EQ(ReadBytes(dir / "file"), "old");
}

TEST(PosixOpenTest, SecondOpeningConflictsWith32UnlessBothRead) {
  using enum TOpenMode;
  struct TCase {
    TOpenMode First, Second;
    int Code;
  };
  // Reading shares the file and each writing mode claims it alone, so only the pair of two readers
  // gives 0. Both openings happen in one process, and they must conflict there too; record locks
  // taken with fcntl belong to the process and would not show that.
  const std::vector<TCase> cases = {
      {omRead, omRead, 0},
      {omRead, omCreateWrite, 32},
      {omRead, omAppendExisting, 32},
      {omCreateWrite, omRead, 32},
      {omCreateWrite, omCreateWrite, 32},
      {omAppendExisting, omRead, 32},
      {omAppendExisting, omAppendExisting, 32},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    // Laid anew in each round, because a first opening with omCreateWrite leaves the file empty
    // for the next one.
    WriteBytes(dir / "file", "keep me");
    TFileHandle first = OpenFile(dir / "file", c.First);
    EXPECT_EQ(ErrorCodeOf([&] { OpenFile(dir / "file", c.Second); }), c.Code)
        << ModeName(c.First) << " then " << ModeName(c.Second);
    CloseFile(first);
    // A refused opening for writing must not have emptied the file.
    if (c.First == omRead && c.Code != 0) {
      // If the opening emptied the file before it held the lock, this would read "" although the
      // opening was refused.
      EXPECT_EQ(ReadBytes(dir / "file"), "keep me");
    }
  }
}

TEST(PosixOpenTest, LocksAreSeenByOtherProcesses) {
  TTempDir dir;
  WriteBytes(dir / "file", "x");
  // With --nonblock the tool fails at once where it would otherwise wait. The command therefore
  // ends with 0 only if a shared lock could be had at that moment.
  const std::string probe = "flock --nonblock --shared '" + dir / "file" + "' true";
  {
    // The block ends this handle's life without a call to CloseFile. Its lock must go with it, or
    // the opening for appending below would fail with 32.
    TFileHandle reading = OpenFile(dir / "file", TOpenMode::omRead);
    EXPECT_TRUE(Shell(probe)) << "a shared lock admits other readers";
  }
  TFileHandle writing = OpenFile(dir / "file", TOpenMode::omAppendExisting);
  EXPECT_FALSE(Shell(probe)) << "an exclusive lock shuts other openers out";
  CloseFile(writing);
  EXPECT_TRUE(Shell(probe)) << "closing releases the lock";
}

TEST(PosixOpenTest, ModesReadWriteAndPosition) {
  TTempDir dir;
  const std::string path = dir / "file";
  WriteBytes(path, "old content");
  TFileHandle out = OpenFile(path, TOpenMode::omCreateWrite);
  // Checked while out is still open and nothing is written, so it is the opening that emptied the
  // file and not a later step.
  EXPECT_EQ(ReadBytes(path), "") << "omCreateWrite empties the file once it holds it";
  WriteFile(out, "abc", 3);
  CloseFile(out);
  EXPECT_FALSE(out.IsOpen());

  TFileHandle append = OpenFile(path, TOpenMode::omAppendExisting);
  WriteFile(append, "def", 3);
  CloseFile(append);
  EXPECT_EQ(ReadBytes(path), "abcdef");

  TFileHandle in = OpenFile(path, TOpenMode::omRead);
  char buffer[16];
  // Positions count from 0, so 4 in "abcdef" leaves "ef". The buffer has room for 16 bytes, yet
  // the read gives back 2, and the next one gives 0 for the end of the file.
  SeekFile(in, 4);
  ASSERT_EQ(ReadFile(in, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(ReadFile(in, buffer, sizeof buffer), 0u);
}

// A plain open of a FIFO waits for the other end, so a regression here would show as a test that
// never finishes. For the refused writing only a nonzero code is asked for, not a certain one.
TEST(PosixOpenTest, FifoNeverHangsTheOpening) {
  TTempDir dir;
  ASSERT_TRUE(Shell("mkfifo '" + dir / "fifo" + "'"));
  // Without a writer the opening for reading returns and reads the end.
  TFileHandle in = OpenFile(dir / "fifo", TOpenMode::omRead);
  char byte;
  EXPECT_EQ(ReadFile(in, &byte, 1), 0u);
  CloseFile(in);
  // Without a reader the opening for writing is refused instead of waiting.
  EXPECT_NE(ErrorCodeOf([&] { OpenFile(dir / "fifo", TOpenMode::omCreateWrite); }), 0);
}

TEST(PosixFileTest, ExistenceAndDeletion) {
  TTempDir dir;
  WriteBytes(dir / "file", "x");
  fs::create_directory(dir / "sub");
  // The target is relative to the folder of the link, so "file" means the neighbour and not
  // something in the current folder.
  fs::create_symlink("file", dir / "link");
  EXPECT_TRUE(FileExists(dir / "file"));
  EXPECT_TRUE(FileExists(dir / "link"));
  EXPECT_FALSE(FileExists(dir / "sub"));
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_FALSE(FileExists(dir / "file/"));
  EXPECT_FALSE(FileExists(""));

  TFolder folder = OpenFolder(dir.Path() + "/");
  // The folder is empty and could be removed, but DeleteAt takes away files and links only and
  // answers 5.
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "sub"); }), 5);
  EXPECT_EQ(ErrorCodeOf([&] { DeleteAt(folder, "missing"); }), 2);
  DeleteAt(folder, "link");
  EXPECT_TRUE(test::PathExists(dir / "file")) << "a link is removed, never its target";
  DeleteAt(folder, "file");
  EXPECT_FALSE(test::PathExists(dir / "file"));
}

// ---------------------------------------------------------------- temporary file

TEST(PosixTempFileTest, NewEmptyPrivateFileWithAHexName) {
  TTempDir dir;
  fs::create_directory(dir / "sub");
  TFolder folder = OpenFolder(dir.Path() + "/");
  std::set<std::string> names;
  // Two rounds in the folder itself must yield two different names, as the first file still exists
  // in the second round. The third shows that the name handed back begins with the subfolder, such
  // as "sub/" followed by the leaf.
  for (const std::string subfolder : {"", "", "sub/"}) {
    std::string name;
    TFileHandle file = CreateTempFileAt(folder, subfolder, kTempPrefix, name);
    // An ASSERT because the next line cuts subfolder.size() characters off: on a name shorter than
    // that, substr would throw.
    ASSERT_EQ(name.substr(0, subfolder.size()), subfolder);
    const std::string leaf = name.substr(subfolder.size());
    EXPECT_TRUE(IsTempName(leaf)) << leaf;
    WriteFile(file, "x", 1);
    CloseFile(file);
    EXPECT_EQ(ReadBytes(dir / name), "x") << "open for writing, and new";
    // An exact comparison with 0600, so one stray bit for the group or for others fails it.
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  std::string name;
  EXPECT_EQ(ErrorCodeOf([&] { CreateTempFileAt(folder, "missing/", kTempPrefix, name); }), 3);
}

TEST(PosixTempFileTest, TakesTheLastFreeNumberThenGivesUpWith80) {
  TScratchMount mount("1m");  // a plain temporary folder serves where mounting is not possible
  const std::string folder = mount.Path() + "/";
  char digits[8];
  // Lays 65,534 empty files, one for each number from 1 to FFFF but 1234, in upper-case hex
  // without leading zeros. Number 0 stays free on purpose of the last check: if it were in the
  // range, the second call would find it and not give up.
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    if (n == 0x1234) continue;
    std::snprintf(digits, sizeof digits, "%X", n);
    // The unnamed stream creates the file and closes it at the end of the statement, so no
    // descriptors pile up over the loop.
    std::ofstream(folder + test::TempPrefixed(digits) + ".tmp");
  }
  TFolder opened = OpenFolder(folder);
  std::string name;
  TFileHandle last = CreateTempFileAt(opened, "", kTempPrefix, name);
  EXPECT_EQ(name, test::TempPrefixed("1234.tmp"));
  // The file made through last has taken 1234, so no number is left and the search must end with
  // 80 and not run on.
  EXPECT_EQ(ErrorCodeOf([&] { CreateTempFileAt(opened, "", kTempPrefix, name); }), 80);
}

// ---------------------------------------------------------------- copies

// A file of an old modification time, held as a fix holds it before it is
// replaced or backed up, and the copies the replacement makes of it.
struct TCopyFixture : ::testing::Test {
  TTempDir Dir;
  // Holds the time set by the latest HoldFile, so a test compares against it before it holds
  // another file.
  fs::file_time_type FileTime;

  // Lays the file name of folder (a path ending with "/") with content, open
  // as the input of a fix, and gives back its identity.
  TFileIdentity HoldFile(const TFolder& folder, const std::string& name, const std::string& content,
                         TFileHandle& input, fs::perms perms = fs::perms(0644)) {
    const std::string path = folder.Path() + name;
    WriteBytes(path, content);
    fs::permissions(path, perms);
    // About 400 days back, so a copy that merely got the current time cannot pass. The odd
    // nanoseconds help to expose a copy that carries over whole seconds only.
    FileTime = fs::last_write_time(path) - std::chrono::hours(24 * 400) + std::chrono::nanoseconds(123);
    fs::last_write_time(path, FileTime);
    TFileIdentity identity;
    // An EXPECT because ASSERT returns without a value and cannot be used in a function that gives
    // back an identity.
    EXPECT_EQ(OpenInputAt(folder, name, input, identity), TInputOpening::ioOpened);
    HoldForReplacement(folder, name, input);
    return identity;
  }

  // A complete temporary file of folder's holding content, still open.
  TFileHandle Result(const TFolder& folder, const std::string& content, std::string& tempName) {
    // The handle is given back open since ReplaceAt takes both the open temporary file and its
    // name, which arrives through tempName.
    TFileHandle temp = CreateTempFileAt(folder, "", kTempPrefix, tempName);
    WriteFile(temp, content.data(), content.size());
    return temp;
  }
};

// The way a file of several names is replaced: it keeps its inode, so every
// name sees the result, and the temporary file goes.
TEST_F(TCopyFixture, RewriteInPlaceKeepsTheFileAndItsOtherNames) {
  TFolder folder = OpenFolder(Dir.Path() + "/");
  // The result has 8 bytes; the old contents have 25, 0 and 2. With the first, a rewrite that
  // failed to shorten the file would leave 17 old bytes behind the new text.
  for (std::string old : {"a much longer old content", "", "sh"}) {
    // The link of the previous round must go, or create_hard_link would throw. In the first round
    // there is none, which remove accepts.
    fs::remove(Dir / "link");
    TFileHandle input;
    const TFileIdentity identity = HoldFile(folder, "file", old, input, fs::perms(0600));
    fs::create_hard_link(Dir / "file", Dir / "link");
    const auto inode = identity.Inode;
    std::string tempName;
    TFileHandle temp = Result(folder, "new text", tempName);

    ReplaceAt(folder, "file", input, identity, tempName, temp, TReplaceWay::rwCopyInPlace);
    EXPECT_EQ(ReadBytes(Dir / "file"), "new text") << "old: " << old;
    EXPECT_EQ(ReadBytes(Dir / "link"), "new text") << "the hard link must still be the same file";
    TFileIdentity now;
    // Looks the file up by its name again. Had the temporary file been renamed over it, the name
    // would now lead to another inode.
    ASSERT_TRUE(IdentityAt(folder, "file", now));
    EXPECT_EQ(now.Inode, inode);
    EXPECT_EQ(fs::status(Dir / "file").permissions(), fs::perms(0600));
    EXPECT_FALSE(temp.IsOpen());
    EXPECT_FALSE(test::PathExists(Dir / tempName)) << "the temporary file is left";
  }
}

// A backup copied (where it cannot be a second name of the file) is a new
// file with the file's content, permission bits and modification time, put in
// place of whatever had its name.
TEST_F(TCopyFixture, CopiedBackupTakesTheFilesContentPermissionsAndTime) {
  TFolder folder = OpenFolder(Dir.Path() + "/");
  // The length is no multiple of 4096 and the last byte differs from the others, so a copy that
  // loses its final partial block is noticed.
  std::string content(300000, 'x');
  content[299999] = 'y';
  for (const bool existing : {false, true}) {
    if (existing) {
      fs::remove(Dir / "backup");
      WriteBytes(Dir / "other", "another file's content");
      // Makes "backup" a second name of "other". A copy written into the existing file would
      // change "other" as well, which the check after the loop would find.
      fs::create_hard_link(Dir / "other", Dir / "backup");
    }
    TFileHandle input;
    const TFileIdentity identity = HoldFile(folder, "file", content, input, fs::perms(0640));
    // The string is empty if the name was free. Otherwise it stands for the earlier holder of the
    // name and is passed to RemoveKeptBackupAt, after which no temporary file may be left.
    const std::string kept =
        MakeBackupAt(folder, "file", input, identity, "backup", TReplaceWay::rwCopyInPlace);
    EXPECT_EQ(kept.empty(), !existing);
    if (existing) RemoveKeptBackupAt(folder, "file", "backup", kept);
    // Compared inside EXPECT_TRUE so that a failure does not print 300,000 bytes.
    EXPECT_TRUE(ReadBytes(Dir / "backup") == content) << "existing: " << existing;
    EXPECT_EQ(fs::status(Dir / "backup").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(Dir / "backup"), FileTime);
    EXPECT_EQ(fs::hard_link_count(Dir / "backup"), 1u) << "a new file, never written through another name";
  }
  EXPECT_EQ(ReadBytes(Dir / "other"), "another file's content");
  EXPECT_TRUE(test::TempFilesIn(Dir.Path()).empty());
  TFileHandle input;
  const TFileIdentity identity = HoldFile(folder, "file", "own", input);
  EXPECT_EQ(ErrorCodeOf([&] {
              MakeBackupAt(folder, "file", input, identity, "file", TReplaceWay::rwCopyInPlace);
            }),
            5)
      << "a file backed up onto itself";
  EXPECT_EQ(ReadBytes(Dir / "file"), "own");
}

TEST_F(TCopyFixture, FullDiskIsFoundBeforeTheFileIsTouched) {
  TScratchMount mount("1m");
  SKIP_UNLESS_MOUNTED(mount);
  TFolder folder = OpenFolder(mount.Path() + "/");
  const std::string old = "old content that must survive\r\n";
  const std::string large(128 * 1024, 'n');
  TFileHandle input, largeInput;
  const TFileIdentity identity = HoldFile(folder, "file", old, input);
  const TFileIdentity largeIdentity = HoldFile(folder, "large", large, largeInput);
  std::string tempName;
  TFileHandle temp = Result(folder, large, tempName);
  // Must come after both files and the temporary result are laid, as they need about 260 KiB of
  // the 1 MiB. The command is expected to fail, so its result is ignored.
  Shell("dd if=/dev/zero of='" + mount / "filler" + "' bs=4k 2>/dev/null");  // ends at the full disk

  // The old content fits in one page and the new one needs 128 KiB, so the rewrite cannot get its
  // space. The failure has to come before the first old byte is overwritten.
  EXPECT_EQ(ErrorCodeOf([&] {
              ReplaceAt(folder, "file", input, identity, tempName, temp, TReplaceWay::rwCopyInPlace);
            }),
            101);
  EXPECT_TRUE(ReadBytes(mount / "file") == old) << "the old content was touched";
  EXPECT_EQ(ErrorCodeOf([&] {
              MakeBackupAt(folder, "large", largeInput, largeIdentity, "backup", TReplaceWay::rwCopyInPlace);
            }),
            101);
  EXPECT_FALSE(test::PathExists(mount / "backup")) << "an unfinished backup is left";
  // The failed replacement must keep its temporary file, which holds the only complete copy of the
  // result, while the failed backup must clear up its own.
  EXPECT_EQ(test::TempFilesIn(mount.Path()).size(), 1u) << "only the result of the first file";

  fs::remove(mount / "filler");
  // The same handles and the same temporary name are used again, so a failed attempt must leave
  // them fit for a second one.
  ReplaceAt(folder, "file", input, identity, tempName, temp, TReplaceWay::rwCopyInPlace);
  EXPECT_TRUE(ReadBytes(mount / "file") == large);
  MakeBackupAt(folder, "large", largeInput, largeIdentity, "backup", TReplaceWay::rwCopyInPlace);
  EXPECT_TRUE(ReadBytes(mount / "backup") == large);
}

// ---------------------------------------------------------------- listing and paths

TEST(PosixListFolderTest, RealFoldersAndFilesOnly) {
  TTempDir dir;
  WriteBytes(dir / "file", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink("file", dir / "link to file");
  fs::create_symlink("sub", dir / "link to folder");
  fs::create_symlink("nothing", dir / "dangling");
  ASSERT_TRUE(Shell("mkfifo '" + dir / "fifo" + "'"));

  std::vector<std::pair<std::string, std::uint32_t>> listed;
  TFolder folder = OpenFolder(dir.Path() + "/");
  for (const TSearchRec& entry : ListFolder(folder)) listed.emplace_back(entry.Name, entry.Attr);
  // The order in which a folder is read is not defined, so the pairs are sorted by name before the
  // comparison.
  std::sort(listed.begin(), listed.end());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {".", faDirectory}, {"..", faDirectory}, {"file", 0}, {"sub", faDirectory}};
  EXPECT_EQ(listed, expected);

  for (const std::string& unlistable : {dir / "missing/", dir / "file/"}) {
    // A folder that cannot be opened raises nothing here: the object is merely not open, and
    // listing it gives an empty list.
    TFolder none = OpenFolder(unlistable);
    EXPECT_FALSE(none.IsOpen()) << unlistable;
    EXPECT_TRUE(ListFolder(none).empty()) << unlistable;
  }
}

TEST(PosixFullPathTest, ResolvesByNameAlone) {
  const std::string cwd = fs::current_path().string();
  // If the tests run in a folder directly below the root, the parent is "/", and joining it with
  // "/z" would give "//z". The last two cases allow for that.
  const std::string parent = fs::current_path().parent_path().string();
  struct TCase {
    std::string Name, Full;
  };
  // The paths need not exist, so the result comes from the text alone. A trailing slash is kept,
  // ".." at the root stays at the root, and backslash, colon and wildcards are ordinary
  // characters.
  const std::vector<TCase> cases = {
      {"/a/b/c.txt", "/a/b/c.txt"},
      {"/a/b/../c", "/a/c"},
      {"/a/./b", "/a/b"},
      {"//a///b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/", "/"},
      {"/no/such/*.t?t", "/no/such/*.t?t"},
      {"x.txt", cwd + "/x.txt"},
      {"sub/../y", cwd + "/y"},
      {"./a\\b:c", cwd + "/a\\b:c"},
      {"..", parent == "/" ? "/" : parent},
      {"../z", (parent == "/" ? "" : parent) + "/z"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FullPathName(c.Name), c.Full) << c.Name;
}

// ---------------------------------------------------------------- process

TEST(PosixProcessTest, ParametersAndProgramImage) {
  char program[] = "prog", empty[] = "", a[] = "a", blank[] = " ", b[] = "b c";
  // The count passed is 6, without the closing nullptr. The program's name and the two empty
  // arguments are dropped, while the argument of one blank stays.
  char* argv[] = {program, empty, a, blank, empty, b, nullptr};
  EXPECT_EQ(CommandLineParameters(6, argv), (std::vector<std::string>{"a", " ", "b c"}));

  const std::string self = ProgramFilePath();
  EXPECT_EQ(self, fs::canonical("/proc/self/exe").string());
  // The image offset of a function is its address as the linker placed it.
  TTempDir dir;
  // The blank before the name and the parenthesis after it keep longer names that merely contain
  // this one out of the match. The first field that cut leaves is the address in hex.
  const std::string command = "nm -C --defined-only '" + self +
                              "' | grep ' vantrim::platform::FullPathName(' | cut -d' ' -f1 > '" +
                              dir / "nm" + "'";
  if (!Shell(command)) GTEST_SKIP() << "nm is not available";
  const std::string nmAddress = ReadBytes(dir / "nm");
  ASSERT_FALSE(nmAddress.empty());
  // The image may be loaded at a shifted address, so the pointer alone does not match nm. Loaded
  // at 0x555555554000, a function linked at 0x12340 runs at 0x555555566340, and the offset must be
  // 0x12340 again.
  EXPECT_EQ(ImageOffset(reinterpret_cast<const void*>(&FullPathName)), std::stoul(nmAddress, nullptr, 16));
}

// ---------------------------------------------------------------- upper-casing

// Each test selects its locale; the user's code page comes back afterwards.
struct TUpperCaseFixture : ::testing::Test {
  static void SetUpTestSuite() {
    EnsureLocale("en_US.ISO-8859-1", "en_US", "ISO-8859-1");
    EnsureLocale("ja_JP.SJIS", "ja_JP", "SHIFT_JIS");
  }
  void TearDown() override {
    // The selected locale outlives the test, so it is reset here. If the environment names a
    // locale that cannot be selected, "C", which the standard library guarantees, takes its place.
    try {
      SelectCodePageLocale("");
    } catch (const EInOutError&) {
      SelectCodePageLocale("C");
    }
  }

  // localedef may exit 1 over warnings (Shift-JIS is not ASCII-compatible)
  // and still build the locale, so only the result counts.
  static void EnsureLocale(const std::string& name, const std::string& input, const std::string& charmap) {
    if (Available(name)) return;
    Shell("localedef -i " + input + " -f " + charmap + " " + name + " >/dev/null 2>&1");
  }
  static bool Available(const std::string& name) {
    // Trying a locale means selecting it, so a true result also leaves that locale in force.
    return ErrorCodeOf([&] { SelectCodePageLocale(name); }) == 0;
  }
  // Has no selecting call of its own: the successful check in Available has already done it.
  void Select(const std::string& name) {
    if (!Available(name)) {
      if (!Shell("command -v localedef >/dev/null")) GTEST_SKIP() << "localedef is missing: " << name;
      FAIL() << "the locale " << name << " could not be generated";
    }
  }

  struct TCase {
    std::string Text, Upper;
  };
  static void ExpectUpper(const std::vector<TCase>& cases) {
    // The same string is reused from case to case and starts out longer than the results, so
    // UpperCaseText must replace the old content and not append to it or leave a tail.
    std::string out = "stale content longer than any result";
    for (const TCase& c : cases) {
      UpperCaseText(c.Text, out);
      EXPECT_EQ(out, c.Upper) << c.Text;
    }
  }
};

TEST_F(TUpperCaseFixture, CLocaleMapsAsciiLettersOnly) {
  Select("C");
  EXPECT_EQ(UserCodePage().Charset, TCharset::csSingleByte);
  // The brace is the code right after 'z' and catches a range that is one too wide. The text with
  // a zero byte is built with its length, as a plain literal would end at the zero.
  ExpectUpper({{"", ""},
               {"abc xyz{", "ABC XYZ{"},
               {"\xE9\xFF\xDF", "\xE9\xFF\xDF"},
               {std::string("a\0b", 3), std::string("A\0B", 3)}});
}

// Capitals here mostly lie 0x20 below their small letters, as 0xE9 and 0xC9 do. Subtracting
// blindly would turn 0xFF into 0xDF, a different letter, so letters without a capital must be left
// alone.
TEST_F(TUpperCaseFixture, Latin1MapsLettersWithDiacritics) {
  Select("en_US.ISO-8859-1");
  EXPECT_EQ(UserCodePage().Charset, TCharset::csSingleByte);
  // e acute and thorn have capitals in Latin-1; y diaeresis, sharp s and micro do not.
  ExpectUpper({{"abc\xE9\xFE", "ABC\xC9\xDE"}, {"\xFF\xDF\xB5", "\xFF\xDF\xB5"}});
}

TEST_F(TUpperCaseFixture, Utf8MapsCharactersAndKeepsInvalidBytes) {
  Select("C.UTF-8");
  EXPECT_EQ(UserCodePage().Charset, TCharset::csUtf8);
  // An invalid byte is copied and reading goes on at the very next one, which is why the 'a' after
  // 0xFF still becomes 'A'. It is written as \x61 because a plain a would be taken as a further
  // digit of the hex escape before it.
  ExpectUpper({
      {"caf\xC3\xA9!", "CAF\xC3\x89!"},                  // é becomes É
      {"\xC3\xBF", "\xC5\xB8"},                          // ÿ becomes Ÿ, from two bytes to two others
      {"\xC4\xB1x", "IX"},                               // dotless i becomes I: the text gets shorter
      {"\xC3\x9F\xE2\x82\xAC", "\xC3\x9F\xE2\x82\xAC"},  // sharp s and the euro sign stay
      {"\xFF\x61\xC3", "\xFF\x41\xC3"},                  // stray and cut-off bytes stay
      {"\xC0\xA1\xED\xA0\x80", "\xC0\xA1\xED\xA0\x80"},  // overlong form and surrogate stay
  });
}

TEST_F(TUpperCaseFixture, ShiftJisKeepsDoubleByteCharacters) {
  Select("ja_JP.SJIS");
  const TCodePage& page = UserCodePage();
  EXPECT_EQ(page.Charset, TCharset::csDoubleByte);
  EXPECT_TRUE(page.Lead[0x82]);
  // 0x81 and 0x9F are the edges of the first range of lead bytes and 0xE0 begins the second; the
  // half-width katakana lie between the two.
  EXPECT_TRUE(page.Lead[0x81]);
  EXPECT_TRUE(page.Lead[0x9F]);
  EXPECT_TRUE(page.Lead[0xE0]);
  EXPECT_FALSE(page.Lead['a']);
  EXPECT_FALSE(page.Lead[0xB1]);  // a half-width katakana is one byte
  // 0x82 0x61 is one character whose second byte is the code of 'a'.
  ExpectUpper({{"x\x82\x61y", "X\x82\x61Y"}, {"\xB1\x61", "\xB1\x41"}, {"a\x82", "A\x82"}});
}

TEST_F(TUpperCaseFixture, UnknownLocaleIsRefused) {
  // The refusal must arrive as EInOutError, since TearDown and Available catch no other type.
  EXPECT_NE(ErrorCodeOf([] { SelectCodePageLocale("xx_NOWHERE.NOCHARSET"); }), 0);
}

}  // namespace
}  // namespace vantrim::platform

#endif  // _WIN32
