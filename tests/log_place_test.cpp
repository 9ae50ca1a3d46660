// Where the log lies when the program's own folder is not its user's to write:
// the user's state folder, root's /var/log/vantrim, and the failure report
// when no place works. End to end through a private copy of the tool.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

const std::string kLogName = "VantrimLog.txt";
const std::vector<std::string> kOneFixed = {"Total: 1 Files processed", "Total: 1 Files changed"};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A user who may not create files in the tool's folder, with a home of their
// own: for root user 65534 (root ignores the permission bits), for anyone
// else the user themselves, with the write bit of the tool's folder taken
// away while the object lives.
class TUserOutsideTheToolsFolder {
 public:
  TUserOutsideTheToolsFolder(const TVantrim& tool, const std::string& home) : Folder(tool.Folder()) {
    if (::geteuid() == 0) {
      Options.Wrapper = AsNobody();
      if (Options.Wrapper.empty()) {
        Missing = WhyNoNobody();
        return;
      }
      if (::chown(home.c_str(), 65534, 65534) != 0) Missing = "cannot give the home to user 65534";
    } else {
      fs::permissions(Folder, fs::perms::owner_write, fs::perm_options::remove);
      Locked = true;
    }
    Options.Env = {"HOME=" + home};
    Options.UnsetEnv = {"XDG_STATE_HOME"};
  }
  ~TUserOutsideTheToolsFolder() {
    if (Locked) fs::permissions(Folder, fs::perms::owner_write, fs::perm_options::add);
  }
  TUserOutsideTheToolsFolder(const TUserOutsideTheToolsFolder&) = delete;
  TUserOutsideTheToolsFolder& operator=(const TUserOutsideTheToolsFolder&) = delete;

  // Why no such user can be had here; "" when one can.
  const std::string& Why() const { return Missing; }
  TChildOptions Options;

 private:
  std::string Folder;
  bool Locked = false;
  std::string Missing;
};

// A file the user of the run may fix, in a folder they may write.
std::string FileToFix(const TTempDir& work) {
  const std::string file = work / "a.txt";
  WriteBytes(file, "a\n\nb\n");
  fs::permissions(work.Path(), fs::perms::all);
  fs::permissions(file, fs::perms::all);
  return file;
}

// A copy whose folder its user cannot write keeps its log in the user's
// state folder: $XDG_STATE_HOME/vantrim when that is an absolute path, else
// ~/.local/state/vantrim. The folders it makes are the user's alone; the log
// holds what the console showed, and nothing lies beside the program.
TEST(LogPlaceTest, CopyInAFolderItsUserCannotWriteLogsInTheUsersStateFolder) {
  const struct {
    const char* Name;
    std::string StateHome;          // XDG_STATE_HOME, relative to the home; "-" for unset
    std::vector<std::string> Made;  // the folders the run makes, relative to the home
  } cases[] = {
      {"no XDG_STATE_HOME", "-", {".local", ".local/state", ".local/state/vantrim"}},
      {"an absolute XDG_STATE_HOME", "<home>/state", {"state", "state/vantrim"}},
      {"a relative XDG_STATE_HOME is ignored", "state", {".local", ".local/state", ".local/state/vantrim"}},
      {"an empty XDG_STATE_HOME is ignored", "", {".local", ".local/state", ".local/state/vantrim"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrim tool;
    TTempDir home;
    TTempDir work;
    const std::string file = FileToFix(work);
    TUserOutsideTheToolsFolder user(tool, home.Path());
    if (!user.Why().empty()) GTEST_SKIP() << user.Why();
    if (c.StateHome != "-") {
      std::string value = c.StateHome;
      if (value.starts_with("<home>")) value.replace(0, 6, home.Path());
      user.Options.Env.push_back("XDG_STATE_HOME=" + value);
    }
    user.Options.WorkingDir = home.Path();
    TRunResult run = tool.Run({"/F:" + file, "/R"}, user.Options);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(LastLines(run.Out, kOneFixed), kOneFixed);
    EXPECT_EQ(ReadBytes(file), "a\r\nb\r\n");
    const std::string log = home / (c.Made.back() + "/" + kLogName);
    ASSERT_TRUE(PathExists(log));
    EXPECT_EQ(ReadBytes(log), run.Out);
    for (const std::string& made : c.Made) EXPECT_EQ(ModeOf(home / made), 0700u) << made;
    EXPECT_FALSE(PathExists(tool.LogFile()));
  }
}

// Where no place for the log works, the run ends as before, with the failure
// report and nothing else: a home the user cannot write, or a log beside the
// program that the user may not write in a folder they may (that log is
// theirs to keep closed, so no other place is taken). Its preview refuses
// alike.
TEST(LogPlaceTest, NoPlaceForTheLogEndsWithAccessDenied) {
  for (const bool logBeside : {false, true}) {
    SCOPED_TRACE(logBeside ? "a log beside the program that the user may not write" : "a closed home");
    TVantrim tool;
    TTempDir home;
    TTempDir work;
    const std::string file = FileToFix(work);
    if (logBeside) WriteBytes(tool.LogFile(), "old\r\n");
    TUserOutsideTheToolsFolder user(tool, home.Path());
    if (!user.Why().empty()) GTEST_SKIP() << user.Why();
    fs::permissions(home.Path(), fs::perms::owner_write, fs::perm_options::remove);
    if (logBeside) {
      // The folder is the user's to write again; the log is not.
      fs::permissions(tool.Folder(), fs::perms::all);
      fs::permissions(tool.LogFile(), fs::perms::owner_write, fs::perm_options::remove);
    }
    TRunResult run = tool.Run({"/F:" + file, "/R"}, user.Options);
    TRunResult preview = tool.Run({"--dry-run", "/F:" + file, "/R"}, user.Options);
    fs::permissions(home.Path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(tool.Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                       fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(std::regex_match(run.Err, std::regex(ReportPattern("vantrim", "File access denied"))))
        << run.Err;
    EXPECT_EQ(preview.ExitCode, 1);
    EXPECT_EQ(preview.Out, "");
    EXPECT_TRUE(std::regex_match(preview.Err, std::regex(ReportPattern("vantrim", "File access denied"))))
        << preview.Err;
    EXPECT_EQ(ReadBytes(file), "a\n\nb\n");
    EXPECT_TRUE(fs::is_empty(home.Path()));
    if (logBeside) {
      EXPECT_EQ(ReadBytes(tool.LogFile()), "old\r\n");
    }
  }
}

// A link at the log's name in the user's state folder is refused like a link
// beside the program: the file it points to is not written.
TEST(LogPlaceTest, LinkAtTheUsersLogNameIsRefused) {
  TVantrim tool;
  TTempDir home;
  TTempDir work;
  TTempDir outside;
  const std::string file = FileToFix(work);
  const std::string target = outside / "target.txt";
  WriteBytes(target, "outside\n");
  fs::permissions(outside.Path(), fs::perms::all);
  fs::permissions(target, fs::perms::all);
  fs::create_directories(home / ".local/state/vantrim");
  fs::create_symlink(target, home / (".local/state/vantrim/" + kLogName));
  TUserOutsideTheToolsFolder user(tool, home.Path());
  if (!user.Why().empty()) GTEST_SKIP() << user.Why();
  TRunResult run = tool.Run({"/F:" + file, "/R"}, user.Options);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_TRUE(std::regex_match(run.Err, std::regex(ReportPattern("vantrim", "File access denied"))))
      << run.Err;
  EXPECT_EQ(ReadBytes(target), "outside\n");
  EXPECT_EQ(ReadBytes(file), "a\n\nb\n");
}

// Root's runs of a copy whose folder cannot be written (a read-only mount)
// log in /var/log/vantrim, made with mode 0700 where it is missing, whatever
// XDG_STATE_HOME says. Run in a mount namespace of its own, with a scratch
// /var/log, whose log and folder mode the wrapper shows on standard error.
TEST(LogPlaceTest, RootsLogLiesInVarLogVantrim) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's place for the log is for root's runs";
  if (!HaveMountNamespace()) GTEST_SKIP() << "no mount namespace of our own (needs root and unshare)";
  TVantrim tool;
  TTempDir work;
  TTempDir state;
  const std::string file = FileToFix(work);
  TChildOptions options;
  options.Env = {"XDG_STATE_HOME=" + state.Path()};
  options.Wrapper = {"unshare", "--mount", "sh", "-c",
                     "mount -t tmpfs none /var/log && mount -o bind,ro '" + tool.Folder() + "' '" +
                         tool.Folder() + "' || exit 99; \"$0\" \"$@\"; rc=$?; { cat /var/log/vantrim/" +
                         kLogName + "; stat -c %a /var/log/vantrim; } >&2; exit $rc"};
  TRunResult run = tool.Run({"/F:" + file, "/R"}, options);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(LastLines(run.Out, kOneFixed), kOneFixed);
  EXPECT_EQ(run.Err, run.Out + "700\n");
  EXPECT_FALSE(PathExists(tool.LogFile()));
  EXPECT_TRUE(fs::is_empty(state.Path()));
}

}  // namespace
}  // namespace vantrim::test

#endif  // _WIN32
