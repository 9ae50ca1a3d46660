// The mark a rewrite in place leaves on a file while it runs, met by the next
// run: finished from its temporary file when it is the tool's own for this very
// file and the file is still as a cut leaves it; refused, with nothing copied,
// removed or overwritten, when anyone who may write the file planted or changed
// it, when the temporary file is not what the tool makes, or when the file was
// written since the cut.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMark = "user.vantrim.rewrite";

bool Marked(const std::string& path) { return ::getxattr(path.c_str(), kMark, nullptr, 0) > 0; }

// The file before the rewrite, and the result its temporary file holds, with
// nothing left for /R to change; the result is the longer.
const std::string kOld = "first\n\n\nsecond\n";                   // 15 bytes
const std::string kResult = "first\r\nsecond\r\nthird line\r\n";  // 27 bytes

enum class TCut {
  tcOverTheStart,        // the result written over the start, the size still the old one
  tcWhileGrowing,        // the result written beyond the old end
  tcAfterTheTruncation,  // a result shorter than the file, cut to its length
  tcLineAppended,        // cut while growing, then a line appended within the result's length
  tcLineAppendedAfter,   // the old file with a line appended past the result's length
};

enum class TTamper {
  ttNone,
  ttNotATemporaryName,    // the mark names a file not named as the tool names them
  ttNameInAnotherFolder,  // the mark names a temporary file in a subfolder
  ttLinkAtTheName,        // a symbolic link to a temporary file elsewhere at the name
  ttSecondName,           // the temporary file has another name too
  ttReadableByOthers,     // mode 644
  ttAnotherUsers,         // owned by another user
  ttOtherInode,           // the mark records another file's device and inode
  ttMadeForAnotherFile,   // the temporary file's record names another file
  ttTemporaryFileGone,    // the mark names a temporary file that is not there
};

struct TMarkCase {
  const char* Name;
  TCut Cut;
  TTamper Tamper;
  bool Honoured;
  bool TwoNames = true;
};

void PrintTo(const TMarkCase& c, std::ostream* os) { *os << c.Name; }

// The file as the cut left it, and its size before the rewrite.
std::pair<std::string, std::string> CutFile(TCut cut) {
  switch (cut) {
    case TCut::tcOverTheStart: return {kResult.substr(0, 10) + kOld.substr(10), kOld};
    case TCut::tcWhileGrowing: return {kResult.substr(0, 20), kOld};
    case TCut::tcAfterTheTruncation: return {kResult, kResult + "\n\n\n\n\n\n"};
    case TCut::tcLineAppended: return {kResult.substr(0, 15) + "xy\r\n", kOld};
    case TCut::tcLineAppendedAfter: return {kOld + "appended line\r\n", kOld};
  }
  return {};
}

class RewriteMarkTest : public ::testing::TestWithParam<TMarkCase> {};

// a.txt (with a second name, so it is rewritten in place) as a kill in its
// rewrite leaves it, with its result in CPY1234.tmp beside it, then one thing
// changed. The same command is run again, on one thread and with workers.
TEST_P(RewriteMarkTest, MarkIsHonouredOnlyAsTheToolLeavesIt) {
  const TMarkCase& c = GetParam();
  if (c.Tamper == TTamper::ttAnotherUsers && ::geteuid() != 0)
    GTEST_SKIP() << "giving a file away needs root";
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("VANTRIM_JOBS=" + jobs);
    TTempDir dir;
    const std::string file = dir / "a.txt";
    const auto [cut, old] = CutFile(c.Cut);
    WriteBytes(file, cut);
    if (c.TwoNames) fs::create_hard_link(file, dir / "second name");
    std::string leaf = TempPrefixed("1234.tmp");
    std::string temp = dir / leaf;
    if (c.Tamper == TTamper::ttNotATemporaryName) leaf = TempPrefixed("secret.txt");
    if (c.Tamper == TTamper::ttNameInAnotherFolder) {
      fs::create_directory(dir / "sub");
      leaf = "sub/" + leaf;
    }
    if (c.Tamper == TTamper::ttLinkAtTheName) {
      fs::create_directory(dir / "other");
      temp = dir / "other/" + TempPrefixed("1234.tmp");
      fs::create_symlink(temp, dir / TempPrefixed("1234.tmp"));
    } else {
      temp = dir / leaf;
    }
    WriteBytes(temp, kResult);
    fs::permissions(temp, c.Tamper == TTamper::ttReadableByOthers
                              ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read
                              : fs::perms::owner_read | fs::perms::owner_write);
    const std::string decoy = dir / "decoy.txt";
    WriteBytes(decoy, "another file\r\n");
    const std::string recorded = c.Tamper == TTamper::ttMadeForAnotherFile ? decoy : "";
    if (!MarkCutShort(file, temp, leaf, old.size(), recorded))
      GTEST_SKIP() << "no user attributes on this file system";
    switch (c.Tamper) {
      case TTamper::ttSecondName: fs::create_hard_link(temp, dir / "kept.tmp"); break;
      case TTamper::ttAnotherUsers: ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0); break;
      case TTamper::ttOtherInode:
        // Rewritten to record the decoy, which carries a record of its own.
        ASSERT_TRUE(MarkCutShort(file, decoy, leaf, old.size(), file));
        break;
      case TTamper::ttTemporaryFileGone: fs::remove(temp); break;
      default: break;
    }

    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"}, options);
    if (c.Honoured) {
      EXPECT_EQ(run.ExitCode, 0) << run.Out;
      EXPECT_EQ(ReadBytes(file), kResult);
      EXPECT_FALSE(PathExists(temp)) << "the temporary file stayed";
      EXPECT_FALSE(Marked(file)) << "the mark stayed";
      // Nothing was left to change once the result was in.
      EXPECT_FALSE(PathExists(dir / "Copy of a.txt"));
    } else {
      EXPECT_EQ(run.ExitCode, 1) << run.Out;
      EXPECT_NE(run.Out.find("Fixing a.txt\r\nProgram terminated due to an exception\r\n"), std::string::npos)
          << run.Out;
      EXPECT_EQ(ReadBytes(file), cut) << "the file was written";
      EXPECT_TRUE(Marked(file)) << "the mark went";
      if (c.Tamper != TTamper::ttTemporaryFileGone) {
        EXPECT_TRUE(PathExists(temp) && ReadBytes(temp) == kResult) << "the temporary file was removed";
      }
      EXPECT_FALSE(PathExists(dir / "Copy of a.txt")) << "a backup was made";
      EXPECT_FALSE(PathExists(dir / "a_Deleted.txt"));
    }
    EXPECT_EQ(ReadBytes(decoy), "another file\r\n");
    if (c.TwoNames) {
      EXPECT_EQ(ReadBytes(dir / "second name"), ReadBytes(file));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RewriteMarkTest,
    ::testing::Values(TMarkCase{"CutOverTheStart", TCut::tcOverTheStart, TTamper::ttNone, true},
                      TMarkCase{"CutWhileGrowing", TCut::tcWhileGrowing, TTamper::ttNone, true},
                      TMarkCase{"CutAfterTheTruncation", TCut::tcAfterTheTruncation, TTamper::ttNone, true},
                      // Marks are looked for on every file: one whose owner
                      // could not be given is rewritten in place too.
                      TMarkCase{"FileOfOneName", TCut::tcOverTheStart, TTamper::ttNone, true, false},
                      TMarkCase{"LineAppendedSinceTheCut", TCut::tcLineAppended, TTamper::ttNone, false},
                      TMarkCase{"LineAppendedPastTheResult", TCut::tcLineAppendedAfter, TTamper::ttNone,
                                false}),
    RowName<TMarkCase>);

INSTANTIATE_TEST_SUITE_P(
    Planted, RewriteMarkTest,
    ::testing::Values(
        TMarkCase{"NotATemporaryName", TCut::tcOverTheStart, TTamper::ttNotATemporaryName, false},
        TMarkCase{"NameInAnotherFolder", TCut::tcOverTheStart, TTamper::ttNameInAnotherFolder, false},
        TMarkCase{"LinkAtTheName", TCut::tcOverTheStart, TTamper::ttLinkAtTheName, false},
        TMarkCase{"TemporaryFileOfTwoNames", TCut::tcOverTheStart, TTamper::ttSecondName, false},
        TMarkCase{"TemporaryFileReadableByOthers", TCut::tcOverTheStart, TTamper::ttReadableByOthers, false},
        TMarkCase{"TemporaryFileOfAnotherUser", TCut::tcOverTheStart, TTamper::ttAnotherUsers, false},
        TMarkCase{"OtherDeviceAndInode", TCut::tcOverTheStart, TTamper::ttOtherInode, false},
        TMarkCase{"TemporaryFileMadeForAnotherFile", TCut::tcOverTheStart, TTamper::ttMadeForAnotherFile,
                  false},
        TMarkCase{"TemporaryFileGone", TCut::tcOverTheStart, TTamper::ttTemporaryFileGone, false}),
    RowName<TMarkCase>);

// The attack: a user who may write a file that root fixes marks it so that
// the mark leads to a temporary file that a killed run of root's left beside
// a secret in a folder she cannot enter (its result: the secret's text),
// through a link to that folder, or through a link at the name. Root's run
// copies nothing into her file and removes nothing there.
TEST(PlantedMarkTest, MarkLeadingToAnotherFilesTemporaryFileCopiesAndRemovesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the secret's folder is closed to others only for root";
  for (const bool linkAtTheName : {false, true}) {
    SCOPED_TRACE(linkAtTheName ? "a link at the temporary name" : "a link to the secret's folder");
    TTempDir root;
    const std::string secretFolder = root / "secret";
    const std::string hers = root / "hers";
    fs::create_directory(secretFolder);
    fs::create_directory(hers);
    fs::permissions(secretFolder, fs::perms::owner_all);
    const std::string secret = secretFolder + "/secret.txt";
    const std::string secretTemp = secretFolder + "/" + TempPrefixed("1234.tmp");
    WriteBytes(secret, "root:secret\r\n");
    fs::create_hard_link(secret, secretFolder + "/second name");
    WriteBytes(secretTemp, "root:secret\r\n");
    fs::permissions(secretTemp, fs::perms::owner_read | fs::perms::owner_write);
    if (!MarkCutShort(secret, secretTemp, TempPrefixed("1234.tmp"), 13)) GTEST_SKIP() << "no user attributes here";
    const std::string file = hers + "/f.txt";
    const std::string text = "hers\r\n\r\n";
    WriteBytes(file, text);
    fs::create_hard_link(file, hers + "/g.txt");
    std::string leaf = TempPrefixed("1234.tmp");
    if (linkAtTheName) {
      fs::create_symlink(secretTemp, hers + "/" + TempPrefixed("1234.tmp"));
    } else {
      fs::create_directory_symlink(secretFolder, hers + "/link");
      leaf = "link/" + TempPrefixed("1234.tmp");
    }
    // Her mark names the temporary file exactly; its record, which she cannot
    // write, still names the secret.
    ASSERT_TRUE(MarkCutShort(file, secretTemp, leaf, 13, secret));

    TVantrim tool;
    const TRunResult run = tool.Run({"/F:" + file, "/R", "/B"});
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_EQ(ReadBytes(file), text) << "something was copied into her file";
    EXPECT_TRUE(PathExists(secretTemp) && ReadBytes(secretTemp) == "root:secret\r\n")
        << "root's temporary file was removed";
    EXPECT_EQ(ReadBytes(secret), "root:secret\r\n");
    EXPECT_FALSE(PathExists(hers + "/Copy of f.txt"));
  }
}

}  // namespace
}  // namespace vantrim::test
#endif
