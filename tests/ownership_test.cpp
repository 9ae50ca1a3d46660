// What a changed file and its side files keep of the file, as root fixes a
// tree that others may change: the owner and group (also in a folder whose
// set-group-ID bit would give new files its own group), the access list
// exactly (none inherited from a folder's default one), and the permission
// bits without the set-ID bits and capability that a change of content drops.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

const std::string kText = "user=me\r\npassword=hunter2\r\nshell=sh\r\n";
const std::string kFixed = "user=me\r\nshell=sh\r\n";

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

// The fix of dir/a.txt that every case runs: a line dropped, a backup.
TRunResult FixWithBackup(const std::string& dir) {
  TVantrim tool;
  return tool.Run({"/F:" + dir + "/a.txt", "/C:password", "/B"});
}

struct TOwnerCase {
  const char* Name;
  bool TwoNames;  // rewritten in place, its backup a copy
  uid_t Owner;
  gid_t Group;
};

void PrintTo(const TOwnerCase& c, std::ostream* os) { *os << c.Name; }

class SetGroupIdFolderTest : public ::testing::TestWithParam<TOwnerCase> {};

// A folder of user 65534's group with set-group-ID, as a user makes her own
// folder (chmod 2775): the file (mode 640), its deleted-lines file and its
// backup keep the file's owner and group, so she reads none of them.
TEST_P(SetGroupIdFolderTest, FileAndSideFilesKeepTheFilesGroup) {
  const TOwnerCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "giving files and folders to others needs root";
  if (AsNobody().empty()) GTEST_SKIP() << "setpriv is not installed: no other user to read as";
  TTempDir dir;
  ASSERT_EQ(::chown(dir.Path().c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 02775), 0);
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  if (c.TwoNames) fs::create_hard_link(file, dir / "second name");
  ASSERT_FALSE(NobodyCanRead(file));

  const TRunResult run = FixWithBackup(dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kFixed);
  for (const std::string& path : {file, dir / "a_Deleted.txt", dir / "Copy of a.txt"}) {
    SCOPED_TRACE(path);
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, c.Owner);
    EXPECT_EQ(st.st_gid, c.Group) << "the folder's group was given away";
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(NobodyCanRead(path)) << "the folder's group may read it";
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, SetGroupIdFolderTest,
                         ::testing::Values(TOwnerCase{"RootsFileOfOneName", false, 0, 0},
                                           TOwnerCase{"RootsFileOfTwoNames", true, 0, 0},
                                           TOwnerCase{"AnotherUsersFileOfTwoNames", true, 65533, 65533}),
                         RowName<TOwnerCase>);

struct TGroupCase {
  const char* Name;
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
  bool Member;  // the running user is a member of the file's group
  mode_t SideMode;
};

void PrintTo(const TGroupCase& c, std::ostream* os) { *os << c.Name; }

class GroupOfSideFilesTest : public ::testing::TestWithParam<TGroupCase> {};

// User 65534 fixes a file whose owner she cannot give a new file, so it is
// rewritten in place and her side files are her own. A member of the file's
// group gives them that group and its bits; otherwise (her own file, in a
// group root gave it that she is not in) they have her group, which gets
// nothing.
TEST_P(GroupOfSideFilesTest, SideFilesTakeTheGroupOrGiveTheirsNothing) {
  const TGroupCase& c = GetParam();
  if (::geteuid() != 0 || AsNobody().empty()) GTEST_SKIP() << "needs root and setpriv to set up";
  TTempDir dir;
  fs::permissions(dir.Path(), fs::perms::all);
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
  TVantrim tool;
  fs::permissions(tool.Folder(), fs::perms::all);
  TChildOptions options;
  options.Wrapper = {"setpriv", "--reuid=65534", "--regid=65534"};
  if (c.Member) {
    options.Wrapper.push_back("--groups=" + std::to_string(c.Group));
  } else {
    options.Wrapper.push_back("--clear-groups");
  }
  options.Wrapper.push_back("--");
  const TRunResult run = tool.Run({"/F:" + file, "/C:password", "/B"}, options);
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kFixed);
  EXPECT_EQ(StatOf(file).st_gid, c.Group);
  EXPECT_EQ(StatOf(file).st_mode & 07777, c.Mode);
  for (const std::string& path : {dir / "a_Deleted.txt", dir / "Copy of a.txt"}) {
    SCOPED_TRACE(path);
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, c.Member ? c.Group : 65534u);
    EXPECT_EQ(st.st_mode & 07777, c.SideMode);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupOfSideFilesTest,
                         ::testing::Values(TGroupCase{"OwnFileInAGroupNotHers", 65534, 65533, 0640, false,
                                                      0600},
                                           TGroupCase{"FileOfHerGroup", 0, 65533, 0660, true, 0660}),
                         RowName<TGroupCase>);

// A backup prefix naming a folder that is another file system (a tmpfs
// mounted there): the original that the exchange brings back cannot be
// renamed there, so the backup is a copy of it, with its owner, group and
// mode, and the original goes.
TEST(BackupOnAnotherDiskTest, BackupIsACopyWithTheFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting and giving files away need root";
  TTempDir dir;
  fs::create_directory(dir / "old");
  TTmpfs disk(dir / "old", 1024 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  TVantrim tool;
  const TRunResult run = tool.Run({"/F:" + file, "/C:password", "/B:old/"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kFixed);
  const std::string backup = dir / "old/a.txt";
  EXPECT_EQ(ReadBytes(backup), kText);
  const struct stat st = StatOf(backup);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a_Deleted.txt", "old"})) << "the original stayed";
}

// ---------------------------------------------------------------- a folder's default access list

// The access list of path as getfacl prints it without comments; "" when
// getfacl cannot be run.
std::string AccessList(const std::string& path) {
  const TChildResult got = RunChild("/usr/bin/getfacl", {"-c", "-p", path});
  return got.ExitCode == 0 ? got.Out : std::string();
}

bool SetAccessList(const std::vector<std::string>& args) {
  return RunChild("/usr/bin/setfacl", args).ExitCode == 0;
}

struct TAclCase {
  const char* Name;
  fs::perms Mode;
  bool TwoNames;
  bool OwnList;  // the file has an access list of its own, which it keeps
};

void PrintTo(const TAclCase& c, std::ostream* os) { *os << c.Name; }

class DefaultAccessListTest : public ::testing::TestWithParam<TAclCase> {};

// The folder's owner gives user 65534 read and write in its default access
// list, which every new file in it inherits. The file is root's and shuts
// that user out; after root's fix neither it nor its side files carry an
// entry for that user, and the file's own list is as it was.
TEST_P(DefaultAccessListTest, NoEntryIsInheritedFromTheFolder) {
  const TAclCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
  if (AsNobody().empty()) GTEST_SKIP() << "setpriv is not installed: no other user to read as";
  TTempDir dir;
  const std::string file = dir / "a.txt";
  if (!SetAccessList({"-d", "-m", "u:65534:rw", dir.Path()}))
    GTEST_SKIP() << "setfacl (package acl) is missing, or this file system keeps no access lists";
  WriteBytes(file, kText);
  // Made in the folder, the file inherited the entry too: it is taken away.
  ASSERT_TRUE(SetAccessList({"-b", file}));
  fs::permissions(file, c.Mode);
  if (c.OwnList) {
    ASSERT_TRUE(SetAccessList({"-m", "u:65533:r", file}));
  }
  if (c.TwoNames) fs::create_hard_link(file, dir / "second name");
  const std::string before = AccessList(file);
  ASSERT_EQ(before.find("user:65534"), std::string::npos) << before;
  ASSERT_FALSE(NobodyCanRead(file));

  const TRunResult run = FixWithBackup(dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kFixed);
  EXPECT_EQ(AccessList(file), before);
  for (const std::string& path : {file, dir / "a_Deleted.txt", dir / "Copy of a.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(AccessList(path).find("user:65534"), std::string::npos) << AccessList(path);
    EXPECT_FALSE(NobodyCanRead(path)) << "the folder's default entry was inherited";
  }
}

using fs::perms;
constexpr perms k640 = perms::owner_read | perms::owner_write | perms::group_read;
constexpr perms k660 = k640 | perms::group_write;

INSTANTIATE_TEST_SUITE_P(Lists, DefaultAccessListTest,
                         ::testing::Values(TAclCase{"Mode640", k640, false, false},
                                           TAclCase{"Mode660", k660, false, false},
                                           TAclCase{"Mode640OfTwoNames", k640, true, false},
                                           TAclCase{"OwnListOfOneName", k640, false, true},
                                           TAclCase{"OwnListOfTwoNames", k640, true, true}),
                         RowName<TAclCase>);

// ---------------------------------------------------------------- set-ID bits and capabilities

struct TSetIdCase {
  const char* Name;
  mode_t Mode;
  mode_t Changed;  // what a change of content leaves
  bool TwoNames;
};

void PrintTo(const TSetIdCase& c, std::ostream* os) { *os << c.Name; }

class SetIdBitsTest : public ::testing::TestWithParam<TSetIdCase> {};

// A changed file loses set-user-ID, and set-group-ID where group execute is
// set (a set-group-ID bit without it marks locking, and stays), as a write by
// anyone but root drops them; its deleted-lines file and a copied backup have
// neither.
TEST_P(SetIdBitsTest, ChangeDropsTheSetIdBits) {
  const TSetIdCase& c = GetParam();
  TTempDir dir;
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
  if ((StatOf(file).st_mode & 07777) != c.Mode) GTEST_SKIP() << "the system refuses these bits here";
  if (c.TwoNames) fs::create_hard_link(file, dir / "second name");

  const TRunResult run = FixWithBackup(dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadBytes(file), kFixed);
  EXPECT_EQ(StatOf(file).st_mode & 07777, c.Changed);
  EXPECT_EQ(StatOf(dir / "a_Deleted.txt").st_mode & 07777, c.Mode & 0777);
  // A file of one name is backed up as itself, its bits untouched.
  EXPECT_EQ(StatOf(dir / "Copy of a.txt").st_mode & 07777, c.TwoNames ? c.Mode & 0777 : c.Mode);
}

INSTANTIATE_TEST_SUITE_P(Bits, SetIdBitsTest,
                         ::testing::Values(TSetIdCase{"SetUserId", 04755, 0755, false},
                                           TSetIdCase{"SetGroupId", 02775, 0775, false},
                                           TSetIdCase{"Both", 06755, 0755, false},
                                           TSetIdCase{"SetGroupIdWithoutExecute", 02664, 02664, false},
                                           TSetIdCase{"SetUserIdOfTwoNames", 04755, 0755, true},
                                           TSetIdCase{"SetGroupIdOfTwoNames", 02775, 0775, true}),
                         RowName<TSetIdCase>);

// A file capability goes with a change of content, whichever way the file is
// replaced.
TEST(FileCapabilityTest, ChangeDropsTheCapability) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  for (const bool twoNames : {false, true}) {
    SCOPED_TRACE(twoNames ? "two names" : "one name");
    TTempDir dir;
    const std::string file = dir / "a.txt";
    WriteBytes(file, kText);
    fs::permissions(file, perms::owner_all | perms::group_read | perms::group_exec);
    if (RunChild("/usr/sbin/setcap", {"cap_net_raw+ep", file}).ExitCode != 0)
      GTEST_SKIP() << "setcap (package libcap2-bin) is missing or refused here";
    ASSERT_GT(::getxattr(file.c_str(), "security.capability", nullptr, 0), 0);
    if (twoNames) fs::create_hard_link(file, dir / "second name");
    const TRunResult run = FixWithBackup(dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_EQ(ReadBytes(file), kFixed);
    EXPECT_LT(::getxattr(file.c_str(), "security.capability", nullptr, 0), 0) << "the capability stayed";
    EXPECT_LT(::getxattr((dir / "a_Deleted.txt").c_str(), "security.capability", nullptr, 0), 0);
  }
}

// The inode flags of path as lsattr shows them ("" when it cannot).
std::string FlagsOf(const std::string& path) {
  FILE* out = ::popen(("lsattr -d '" + path + "' 2>/dev/null").c_str(), "r");
  if (out == nullptr) return "";
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  const std::string text = read ? line : "";
  return text.substr(0, text.find(' '));
}

struct TFlagsCase {
  const char* Name;
  const char* FileFlags;    // chattr's for a.txt, "" for none
  const char* FolderFlags;  // for its folder, after a.txt is made, which new files there take
};

void PrintTo(const TFlagsCase& c, std::ostream* os) { *os << c.Name; }

class InodeFlagsTest : public ::testing::TestWithParam<TFlagsCase> {};

// A changed file keeps the inode flags its owner set on it, and takes none
// that its folder gives new files, whichever way it is replaced; its owner
// may set them, so this needs no root, but a file system that has them.
TEST_P(InodeFlagsTest, ChangedFileKeepsItsOwnFlags) {
  const TFlagsCase& c = GetParam();
  TTempDir dir;
  WriteBytes(dir / "a.txt", kText);
  auto chattr = [](const char* flags, const std::string& path) {
    return *flags == 0 ||
           std::system(("chattr " + std::string(flags) + " '" + path + "' 2>/dev/null").c_str()) == 0;
  };
  if (!chattr(c.FileFlags, dir / "a.txt") || !chattr(c.FolderFlags, dir.Path()))
    GTEST_SKIP() << "chattr is missing, or this file system has no such flags";
  const std::string before = FlagsOf(dir / "a.txt");
  ASSERT_NE(before, "");
  EXPECT_EQ(FixWithBackup(dir.Path()).ExitCode, 0);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), kFixed);
  EXPECT_EQ(FlagsOf(dir / "a.txt"), before);
}

INSTANTIATE_TEST_SUITE_P(Flags, InodeFlagsTest,
                         ::testing::Values(TFlagsCase{"NodumpNoatimeAndSync", "+dAS", ""},
                                           TFlagsCase{"NodumpOfTheFolder", "", "+d"}),
                         RowName<TFlagsCase>);

}  // namespace
}  // namespace vantrim::test
#endif
