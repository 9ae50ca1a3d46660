// The names the tool writes beside a file (its deleted-lines file and its
// backup) and beside itself (the log), attacked as someone who may make
// entries in the folder would: symbolic and hard links to a file elsewhere,
// links to nothing, FIFOs, folders, devices and sockets of those names, a
// link where a backup prefix names a folder. Nothing outside the folder
// changes, no run hangs, no dropped line is said to be saved where it is not,
// and a side file never shows more of the file than the file itself does.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A wrapper that kills a run still going after 20 seconds: a hang shows as 137.
const std::vector<std::string> kBounded = {"timeout", "-s", "KILL", "20"};
constexpr int kKilledByTimeout = 128 + 9;

TChildOptions Bounded() {
  TChildOptions options;
  options.Wrapper = kBounded;
  return options;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

// A file elsewhere that the links point to, with a known mode and an old
// modification time, so that any write to it shows.
class TOutsideFile {
 public:
  TOutsideFile() {
    WriteBytes(Path(), kBytes);
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, Path().c_str(), old, 0);
    Before = StatOf(Path());
  }
  std::string Path() const { return Dir / "secret.txt"; }
  // The file is as it was: bytes, mode and modification time.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadBytes(Path()), kBytes) << "the file outside the folder was written";
    const struct stat now = StatOf(Path());
    EXPECT_EQ(now.st_mode, Before.st_mode);
    EXPECT_EQ(now.st_mtim.tv_sec, Before.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
  }

 private:
  static inline const std::string kBytes = "root:x:0:0:outside the folder\n";
  TTempDir Dir;
  struct stat Before {};
};

// A regular file with no other name, not the outside file, holding bytes.
void ExpectOwnFile(const std::string& path, const std::string& bytes, const TOutsideFile& outside) {
  ASSERT_TRUE(PathExists(path)) << path;
  const struct stat st = StatOf(path);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is not a regular file";
  EXPECT_EQ(st.st_nlink, 1u) << path << " has another name";
  EXPECT_FALSE(fs::equivalent(path, outside.Path()));
  EXPECT_EQ(ReadBytes(path), bytes) << path;
}

// ---------------------------------------------------------------- links at the side files' names

enum class TSide { tsDeletedLines, tsBackup };
enum class TLink { tlSymbolic, tlHard };

// The file's text: a blank line to drop; only a trailing blank to trim; or
// nothing to change at all, so the file is left alone.
enum class TContent { tcDrops, tcTrimmed, tcUnchanged };

struct TLinkCase {
  TSide Side;
  TLink Link;
  TContent Text;
  bool TwoNames;  // the file has a second name: rewritten in place, its backup a copy
};

std::string LinkCaseName(const TLinkCase& c) {
  return std::string(c.Link == TLink::tlSymbolic ? "SymbolicLink" : "HardLink") +
         (c.Side == TSide::tsDeletedLines ? "AtDeletedLinesName" : "AtBackupName") +
         (c.Text == TContent::tcDrops     ? "LinesDropped"
          : c.Text == TContent::tcTrimmed ? "LineTrimmed"
                                          : "Unchanged") +
         (c.TwoNames ? "OfAFileWithTwoNames" : "");
}

void PrintTo(const TLinkCase& c, std::ostream* os) { *os << LinkCaseName(c); }
std::string LinkRowName(const ::testing::TestParamInfo<TLinkCase>& row) { return LinkCaseName(row.param); }

class SideFileLinkTest : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(SideFileLinkTest, LinkTargetOutsideStaysAsItWas) {
  const TLinkCase& c = GetParam();
  TOutsideFile outside;
  TTempDir dir;
  const std::string file = dir / "a.txt";
  const std::string deleted = dir / "a_Deleted.txt";
  const std::string backup = dir / "Copy of a.txt";
  const std::string original = c.Text == TContent::tcDrops     ? "keep\r\n\r\nkeep too\r\n"
                               : c.Text == TContent::tcTrimmed ? "keep  \r\nkeep too\r\n"
                                                               : "keep\r\nkeep too\r\n";
  const std::string result = "keep\r\nkeep too\r\n";
  WriteBytes(file, original);
  if (c.TwoNames) fs::create_hard_link(file, dir / "second name");
  const std::string side = c.Side == TSide::tsDeletedLines ? deleted : backup;
  if (c.Link == TLink::tlSymbolic) {
    fs::create_symlink(outside.Path(), side);
  } else {
    fs::create_hard_link(outside.Path(), side);
  }

  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/T", "/B"}, Bounded());

  outside.ExpectUntouched();
  const bool changed = c.Text != TContent::tcUnchanged;
  const bool dropped = c.Text == TContent::tcDrops;
  Lines tail = {"Fixing a.txt", "    Records in = " + std::to_string(dropped ? 3 : 2), "    Records out = 2",
                "    Records changed = " + std::string(c.Text == TContent::tcTrimmed ? "1" : "0"),
                "Records deleted = " + std::string(dropped ? "1" : "0")};
  if (dropped) tail.push_back("   (Deleted records were saved to \"a_Deleted.txt\")");
  if (changed) tail.push_back("    Backed up \"" + file + "\" to \"" + backup + "\"");
  const std::string count = changed ? "1" : "0";
  tail.insert(tail.end(), {"1 Files processed", count + " Files changed", "Total: 1 Files processed",
                           "Total: " + count + " Files changed"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_LINES_EQ(LastLines(run.Out, tail), tail);
  EXPECT_EQ(ReadBytes(file), changed ? result : original);
  if (c.TwoNames) {
    EXPECT_EQ(ReadBytes(dir / "second name"), ReadBytes(file));
  }
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());

  if (dropped) {
    ExpectOwnFile(deleted, "\r\n", outside);
  } else {
    // Nothing dropped: an old entry of that name goes, whatever it was.
    EXPECT_FALSE(PathExists(deleted));
  }
  if (changed) {
    ExpectOwnFile(backup, original, outside);
  } else if (c.Side == TSide::tsBackup) {
    // No backup is made of a file left alone: the link stays as it was.
    if (c.Link == TLink::tlSymbolic) {
      EXPECT_EQ(fs::read_symlink(backup), outside.Path());
    } else {
      EXPECT_TRUE(fs::equivalent(backup, outside.Path()));
    }
  }
}

std::vector<TLinkCase> LinkCases() {
  std::vector<TLinkCase> cases;
  for (TSide side : {TSide::tsDeletedLines, TSide::tsBackup})
    for (TLink link : {TLink::tlSymbolic, TLink::tlHard})
      for (TContent text : {TContent::tcDrops, TContent::tcTrimmed, TContent::tcUnchanged})
        for (bool twoNames : {false, true}) cases.push_back({side, link, text, twoNames});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, SideFileLinkTest, ::testing::ValuesIn(LinkCases()), LinkRowName);

// A backup prefix that names a subfolder (/B:old/) whose name is a link to a
// folder elsewhere holding a file of the same name: the backup is not made
// through the link, so the file there keeps its bytes and nothing is added
// beside it, and the file is not replaced without its backup.
TEST(BackupFolderLinkTest, LinkAtThePrefixFolderIsNotFollowed) {
  TOutsideFile outside;
  const std::string name = fs::path(outside.Path()).filename();
  const std::string folder = fs::path(outside.Path()).parent_path();
  TTempDir dir;
  const std::string file = dir / name;
  const std::string original = "chosen by whoever made the link\r\n\r\n";
  WriteBytes(file, original);
  fs::create_directory_symlink(folder, dir / "old");
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/B:old/"}, Bounded());

  outside.ExpectUntouched();
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(folder)) there.push_back(entry.path().filename());
  EXPECT_EQ(there, std::vector<std::string>{name});
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_EQ(ReadBytes(file), original);
}

// ---------------------------------------------------------------- links at the temporary names

// Leaves a symbolic link to target at every name a temporary file can take in
// folder (CPY1.tmp to CPYFFFF.tmp) but those of the numbers free.
bool LinkTempNames(const std::string& folder, const std::string& target,
                   std::initializer_list<unsigned> free) {
  char digits[8];
  for (unsigned number = 1; number <= 0xFFFF; ++number) {
    if (std::find(free.begin(), free.end(), number) != free.end()) continue;
    std::snprintf(digits, sizeof digits, "%X", number);
    const std::string name = folder + "/" + TempPrefixed(std::string(digits) + ".tmp");
    if (::symlink(target.c_str(), name.c_str()) != 0) return false;
  }
  return true;
}

std::size_t LinksIn(const std::string& folder) {
  std::size_t links = 0;
  for (const auto& entry : fs::directory_iterator(folder)) links += entry.is_symlink();
  return links;
}

// Someone who may make entries in the folder leaves a symbolic link to a file
// elsewhere at every name a temporary file can take (CPY1.tmp to
// CPYFFFF.tmp) but three. The fix of a file of two names with a line dropped
// and a backup makes three new files (the filtered text, the dropped lines,
// the copy that is the backup): it takes the three free names and writes
// through no link.
class TempNameTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(file, original); }

  TOutsideFile outside;
  TTempDir dir;
  const std::string file = dir / "a.txt";
  const std::string original = "keep\r\n\r\nkeep too\r\n";
};

TEST_F(TempNameTest, TakenNamesAreNeverWrittenThrough) {
  fs::create_hard_link(file, dir / "second name");
  ASSERT_TRUE(LinkTempNames(dir.Path(), outside.Path(), {0x11, 0x222, 0x3333}));
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"}, Bounded());

  outside.ExpectUntouched();
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), "keep\r\nkeep too\r\n");
  EXPECT_EQ(ReadBytes(dir / "a_Deleted.txt"), "\r\n");
  ExpectOwnFile(dir / "Copy of a.txt", original, outside);
  EXPECT_EQ(LinksIn(dir.Path()), 0xFFFFu - 3) << "a link at a temporary name was replaced or removed";
}

// Every name a temporary file can take holds a link of someone else's: the
// fix fails with the file as it was, and the name it tried last, found taken,
// is left alone like the others.
TEST_F(TempNameTest, EveryNameTakenFailsTheFixAndRemovesNoneOfThem) {
  ASSERT_TRUE(LinkTempNames(dir.Path(), outside.Path(), {}));
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R"}, Bounded());

  outside.ExpectUntouched();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_EQ(ReadBytes(file), original);
  EXPECT_FALSE(PathExists(dir / "a_Deleted.txt"));
  EXPECT_EQ(LinksIn(dir.Path()), 0xFFFFu) << "a link at a temporary name was replaced or removed";
}

// ---------------------------------------------------------------- links to nothing and other entries

// A reader of a FIFO, from its opening to the end of the object: one that
// never reads, or one that reads and discards what comes.
class TFifoReader {
 public:
  TFifoReader(const std::string& fifo, bool discards)
      : Fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (Fd < 0) throw std::runtime_error("cannot open the FIFO " + fifo);
    if (discards) Reader = std::thread([this] { Discard(); });
  }
  ~TFifoReader() {
    Stop = true;
    if (Reader.joinable()) Reader.join();
    ::close(Fd);
  }
  // Bytes that came through the FIFO (a reader that discards only).
  std::size_t Received() const { return Count; }

 private:
  void Discard() {
    char buffer[4096];
    while (!Stop) {
      pollfd ready{Fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::read(Fd, buffer, sizeof buffer);
      if (got > 0) {
        Count += static_cast<std::size_t>(got);
      } else {
        // No writer any more: wait for another.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  int Fd;
  std::atomic<bool> Stop{false};
  std::atomic<std::size_t> Count{0};
  std::thread Reader;
};

enum class TEntry {
  teDangling,         // a symbolic link to a name in the folder that does not exist
  teDanglingOutside,  // a symbolic link to a name that does not exist in another folder
  teFifo,             // a FIFO that nobody reads
  teFifoHeld,         // a FIFO with a reader that never reads
  teFifoDrained,      // a FIFO with a reader that discards what comes
  teFolder,           // a folder holding a file
  teDevice,           // the null device, which takes any bytes and keeps none
  teSocket,           // a socket that nobody listens on
};

struct TEntryCase {
  const char* Name;
  TSide Side;
  TEntry Entry;
};

void PrintTo(const TEntryCase& c, std::ostream* os) { *os << c.Name; }

class SideFileEntryTest : public ::testing::TestWithParam<TEntryCase> {};

// The run ends in bounded time. A link to nothing is replaced by the side
// file, and nothing is made where it pointed. A FIFO, folder, device or
// socket is refused and left as it was, or replaced by the side file; either
// way no dropped line or backup is said to be saved where it is not, and
// nothing is written into a FIFO.
TEST_P(SideFileEntryTest, RunEndsAndSavesNothingIntoIt) {
  const TEntryCase& c = GetParam();
  TTempDir dir;
  TTempDir elsewhere;
  const std::string file = dir / "a.txt";
  const std::string original = "keep\r\n\r\nkeep too\r\n";
  WriteBytes(file, original);
  const std::string side = c.Side == TSide::tsDeletedLines ? dir / "a_Deleted.txt" : dir / "Copy of a.txt";
  const std::string sideBytes = c.Side == TSide::tsDeletedLines ? "\r\n" : original;
  const std::string nowhere = c.Entry == TEntry::teDanglingOutside ? elsewhere / "new.txt" : dir / "gone.txt";
  std::optional<TFifoReader> reader;
  switch (c.Entry) {
    case TEntry::teDangling:
    case TEntry::teDanglingOutside: fs::create_symlink(nowhere, side); break;
    case TEntry::teFifo:
    case TEntry::teFifoHeld:
    case TEntry::teFifoDrained:
      ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0);
      if (c.Entry != TEntry::teFifo) reader.emplace(side, c.Entry == TEntry::teFifoDrained);
      break;
    case TEntry::teFolder:
      fs::create_directory(side);
      WriteBytes(side + "/inside.txt", "inside\r\n");
      break;
    case TEntry::teDevice:
      if (::mknod(side.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device needs root";
      break;
    case TEntry::teSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(side.size(), sizeof address.sun_path);
      side.copy(address.sun_path, side.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
      break;
    }
  }
  const bool dangling = c.Entry == TEntry::teDangling || c.Entry == TEntry::teDanglingOutside;
  const mode_t kind = dangling ? 0 : StatOf(side).st_mode & S_IFMT;

  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"}, Bounded());
  const std::size_t received = reader ? reader->Received() : 0;
  reader.reset();

  ASSERT_NE(run.ExitCode, kKilledByTimeout) << "the run hung";
  EXPECT_FALSE(PathExists(nowhere)) << "a file was made where the link pointed";
  EXPECT_EQ(received, 0u) << "bytes were written into the FIFO";
  const bool claimed = run.Out.find(c.Side == TSide::tsDeletedLines ? "(Deleted records were saved to"
                                                                    : "Backed up") != std::string::npos;
  if (dangling) {
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_EQ(ReadBytes(file), "keep\r\nkeep too\r\n");
  }
  if (run.ExitCode == 0) {
    EXPECT_TRUE(claimed);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(side))) << "reported saved, but not into a file";
    EXPECT_EQ(ReadBytes(side), sideBytes);
  } else {
    // Refused: the file as it was, and the entry too.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_FALSE(claimed) << run.Out;
    EXPECT_EQ(ReadBytes(file), original);
    EXPECT_EQ(StatOf(side).st_mode & S_IFMT, kind);
    if (c.Entry == TEntry::teFolder) {
      EXPECT_EQ(ReadBytes(side + "/inside.txt"), "inside\r\n");
    }
  }
}

std::vector<TEntryCase> EntryCases() {
  return {
      {"DanglingLinkAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teDangling},
      {"DanglingLinkOutsideAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teDanglingOutside},
      {"DanglingLinkAtBackupName", TSide::tsBackup, TEntry::teDangling},
      {"DanglingLinkOutsideAtBackupName", TSide::tsBackup, TEntry::teDanglingOutside},
      {"UnreadFifoAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teFifo},
      {"HeldFifoAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teFifoHeld},
      {"DrainedFifoAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teFifoDrained},
      {"HeldFifoAtBackupName", TSide::tsBackup, TEntry::teFifoHeld},
      {"DrainedFifoAtBackupName", TSide::tsBackup, TEntry::teFifoDrained},
      {"FolderAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teFolder},
      {"FolderAtBackupName", TSide::tsBackup, TEntry::teFolder},
      {"DeviceAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teDevice},
      {"SocketAtDeletedLinesName", TSide::tsDeletedLines, TEntry::teSocket},
  };
}

INSTANTIATE_TEST_SUITE_P(Entries, SideFileEntryTest, ::testing::ValuesIn(EntryCases()), RowName<TEntryCase>);

// A link at the log's name beside the program, to nothing or to a file, or a
// FIFO there: the run is refused at once with the failure report, nothing is
// scanned, the entry stays as it was, and nothing is made or written where a
// link points.
TEST(LogNameTest, LinkOrFifoAtTheLogNameIsRefusedAtOnce) {
  TOutsideFile outside;
  TTempDir empty;
  TTempDir elsewhere;
  struct TRow {
    const char* Name;
    std::string Target;  // "" for a FIFO
  };
  for (const TRow& row : {TRow{"dangling link, beside the program", "VantrimLog.old"},
                          TRow{"dangling link, in another folder", elsewhere / "VantrimLog.txt"},
                          TRow{"link to a file in another folder", outside.Path()}, TRow{"FIFO", ""}}) {
    SCOPED_TRACE(row.Name);
    TVantrim tool;
    if (row.Target.empty()) {
      ASSERT_EQ(::mkfifo(tool.LogFile().c_str(), 0644), 0);
    } else {
      fs::create_symlink(row.Target, tool.LogFile());
    }
    WriteBytes(empty / "a.txt", "a\r\n\r\n");
    const TRunResult run = tool.Run({"/D:" + empty.Path(), "/F:*.txt"}, Bounded());
    const std::string module = fs::path(tool.Exe()).filename();
    ASSERT_NE(run.ExitCode, kKilledByTimeout) << "the run hung";
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(std::regex_match(run.Err, std::regex(ReportPattern(module, "File access denied"))))
        << run.Err;
    EXPECT_EQ(ReadBytes(empty / "a.txt"), "a\r\n\r\n");
    if (row.Target.empty()) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(tool.LogFile())));
    } else {
      EXPECT_EQ(fs::read_symlink(tool.LogFile()), row.Target);
    }
  }
  EXPECT_FALSE(PathExists(elsewhere / "VantrimLog.txt"));
  outside.ExpectUntouched();
}

// ---------------------------------------------------------------- permissions

// Gives path an access list that shuts user 65534 out and keeps the mode's
// bits for everyone else. False where the file system keeps no access lists.
bool ShutOutNobody(const std::string& path) {
  // The system.posix_acl_access layout: a version, then (tag, permissions, id)
  // entries in the order of their tags.
  const mode_t mode = StatOf(path).st_mode;
  struct TAclEntry {
    std::uint16_t Tag, Perm;
    std::uint32_t Id;
  };
  const std::uint32_t kNoId = 0xFFFFFFFF;
  const TAclEntry entries[] = {{0x01, static_cast<std::uint16_t>((mode >> 6) & 7), kNoId},
                               {0x02, 0, 65534},
                               {0x04, static_cast<std::uint16_t>((mode >> 3) & 7), kNoId},
                               {0x10, static_cast<std::uint16_t>((mode >> 3) & 7), kNoId},
                               {0x20, static_cast<std::uint16_t>(mode & 7), kNoId}};
  std::string acl(4, '\0');
  acl[0] = 2;  // version, little-endian
  for (const TAclEntry& e : entries) {
    const char bytes[8] = {static_cast<char>(e.Tag),      static_cast<char>(e.Tag >> 8),
                           static_cast<char>(e.Perm),     static_cast<char>(e.Perm >> 8),
                           static_cast<char>(e.Id),       static_cast<char>(e.Id >> 8),
                           static_cast<char>(e.Id >> 16), static_cast<char>(e.Id >> 24)};
    acl.append(bytes, sizeof bytes);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

struct TModeCase {
  const char* Name;
  fs::perms Mode;
  bool Foreign = false;   // owned by user and group 65534
  bool TwoNames = false;  // rewritten in place, its backup a copy
  bool Acl = false;       // an access list shuts user 65534 out
};

void PrintTo(const TModeCase& c, std::ostream* os) { *os << c.Name; }

class SideFileModeTest : public ::testing::TestWithParam<TModeCase> {};

// A file only some may read, with a line dropped by /C: and a backup: the
// deleted-lines file and the backup grant nobody more than the file does
// (no permission bit it lacks; not readable by a user who cannot read it),
// and the fixed file keeps its mode and its owner.
TEST_P(SideFileModeTest, SideFilesAreNeverWiderThanTheFile) {
  const TModeCase& c = GetParam();
  // Another owner, and reading as another user, need root.
  if ((c.Foreign || c.Acl) && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A file its user may not write is not fixed for that user (ReadOnlyFileTest).
  if ((c.Mode & fs::perms::owner_write) == fs::perms::none && ::geteuid() != 0)
    GTEST_SKIP() << "a file its user may not write is refused to all but root";
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, "user=me\r\npassword=hunter2\r\nshell=sh\r\n");
  fs::permissions(file, c.Mode);
  if (c.Foreign) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  if (c.TwoNames) fs::create_hard_link(file, dir / "second name");
  if (c.Acl && AsNobody().empty()) GTEST_SKIP() << WhyNoNobody();
  if (c.Acl && !ShutOutNobody(file)) GTEST_SKIP() << "this file system keeps no access lists";
  const bool nobodyReads = NobodyCanRead(file);
  const struct stat before = StatOf(file);
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/C:password", "/B"}, Bounded());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::string deleted = dir / "a_Deleted.txt";
  const std::string backup = dir / "Copy of a.txt";
  EXPECT_EQ(ReadBytes(deleted), "password=hunter2\r\n");
  EXPECT_EQ(ReadBytes(file), "user=me\r\nshell=sh\r\n");
  const struct stat fixed = StatOf(file);
  EXPECT_EQ(fixed.st_mode, before.st_mode);
  EXPECT_EQ(fixed.st_uid, before.st_uid);
  EXPECT_EQ(fixed.st_gid, before.st_gid);
  EXPECT_EQ(NobodyCanRead(file), nobodyReads);
  for (const std::string& path : {deleted, backup}) {
    const mode_t extra = StatOf(path).st_mode & 07777 & ~(before.st_mode & 07777);
    EXPECT_EQ(extra, 0u) << path << " grants more than the file: mode " << std::oct
                         << (StatOf(path).st_mode & 07777);
    if (!nobodyReads) {
      EXPECT_FALSE(NobodyCanRead(path)) << path << " can be read by a user who cannot read the file";
    }
  }
}

using fs::perms;
constexpr perms k600 = perms::owner_read | perms::owner_write;

INSTANTIATE_TEST_SUITE_P(Modes, SideFileModeTest,
                         ::testing::Values(TModeCase{"Mode600", k600},
                                           TModeCase{"Mode640", k600 | perms::group_read},
                                           TModeCase{"Mode400", perms::owner_read},
                                           TModeCase{"Mode600OfAnotherOwner", k600, true},
                                           TModeCase{"Mode600WithASecondName", k600, false, true}),
                         RowName<TModeCase>);

// The deleted-lines file takes the file's access list too, so a user whom the
// list shuts out of the file cannot read the dropped lines either.
INSTANTIATE_TEST_SUITE_P(AccessList, SideFileModeTest,
                         ::testing::Values(TModeCase{"Mode644ShuttingAUserOut",
                                                     k600 | perms::group_read | perms::others_read, false,
                                                     false, true}),
                         RowName<TModeCase>);

}  // namespace
}  // namespace vantrim::test
#endif
