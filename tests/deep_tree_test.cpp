// Trees deeper than the process may hold folders open: the scan holds what its
// walk needs and opens the rest again by name, one folder at a time from one
// it holds, never through a link, and only when it is still the folder that
// was listed. A folder that cannot be opened for want of descriptors ends the
// run. POSIX only: the limits are set with prlimit, and the paths of such
// trees are longer than the system takes whole, so the tests walk them one
// folder at a time too.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "support/paused_console.h"
#include "support/run_output.h"
#include "support/strace_run.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kChanged = "x\r\n\r\ny\r\n";
const std::string kKept = "kept\r\n";

// A folder of the test's own, open for the life of the object.
class TDir {
 public:
  explicit TDir(int fd) : Fd(fd) {
    if (fd < 0) throw std::runtime_error("cannot open a folder of the tree");
  }
  TDir(const std::string& path) : TDir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  TDir(TDir&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
  TDir& operator=(TDir&& other) noexcept {
    std::swap(Fd, other.Fd);
    return *this;
  }
  ~TDir() {
    if (Fd >= 0) ::close(Fd);
  }
  TDir Sub(const std::string& name) const {
    return TDir(::openat(Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  void Write(const std::string& name, const std::string& bytes) const {
    const int fd = ::openat(Fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot write " + name);
    ::close(fd);
  }
  std::string Read(const std::string& name) const {
    const int fd = ::openat(Fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<none>";
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
  }
  // The entries in the order the system lists them, with whether each is a folder.
  std::vector<std::pair<std::string, bool>> List() const {
    std::vector<std::pair<std::string, bool>> entries;
    DIR* dir = ::fdopendir(::dup(Fd));
    if (dir == nullptr) throw std::runtime_error("cannot list a folder of the tree");
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      ::fstatat(Fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
      entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    return entries;
  }
  int Fd;
};

// A chain of folders, each but the deepest holding a folder Sub, and each
// holding Files with the text that Text gives for its level (0 the top).
struct TChain {
  std::string Sub;
  std::vector<std::string> Files;
  std::size_t FilesBeforeSub = 0;  // how many of Files are made before Sub
  int Depth = 0;
  std::function<std::string(int level)> Text;

  void Make(const std::string& root) const {
    TDir at(root);
    for (int level = 0; level < Depth; ++level) {
      for (std::size_t i = 0; i < Files.size(); ++i) {
        if (i == FilesBeforeSub && level + 1 < Depth && ::mkdirat(at.Fd, Sub.c_str(), 0755) != 0)
          throw std::runtime_error("mkdirat failed");
        at.Write(Files[i], Text(level));
      }
      if (level + 1 == Depth) break;
      if (FilesBeforeSub == Files.size() && ::mkdirat(at.Fd, Sub.c_str(), 0755) != 0)
        throw std::runtime_error("mkdirat failed");
      at = at.Sub(Sub);
    }
  }

  // What a run with /S /F:*.txt /R shows of the tree at root, from the
  // listing of each of its folders, and its totals.
  Lines Expected(const std::string& root) const {
    std::vector<std::vector<std::pair<std::string, bool>>> listings;
    TDir at(root);
    for (int level = 0; level < Depth; ++level) {
      listings.push_back(at.List());
      if (level + 1 < Depth) at = at.Sub(Sub);
    }
    Lines lines;
    int processed = 0, changed = 0;
    auto fix = [&](int level, const std::string& name) {
      ++processed;
      lines.push_back("Fixing " + name);
      if (Text(level) == kChanged) {
        ++changed;
        lines.insert(
            lines.end(),
            {"    Records in = 3", "    Records out = 2", "    Records changed = 0", "Records deleted = 1",
             "   (Deleted records were saved to \"" + name.substr(0, name.size() - 4) + "_Deleted.txt\")"});
      } else {
        lines.insert(lines.end(), {"    Records in = 1", "    Records out = 1", "    Records changed = 0",
                                   "Records deleted = 0"});
      }
    };
    // Down the chain, each folder's files before its subfolder; back up, the
    // files after it and the folder's count lines.
    std::vector<std::size_t> subAt(static_cast<std::size_t>(Depth));
    for (int level = 0; level < Depth; ++level) {
      const auto& listing = listings[static_cast<std::size_t>(level)];
      std::size_t i = 0;
      for (; i < listing.size() && !listing[i].second; ++i) fix(level, listing[i].first);
      subAt[static_cast<std::size_t>(level)] = i;
    }
    for (int level = Depth - 1; level >= 0; --level) {
      const auto& listing = listings[static_cast<std::size_t>(level)];
      for (std::size_t i = subAt[static_cast<std::size_t>(level)] + 1; i < listing.size(); ++i)
        fix(level, listing[i].first);
      lines.push_back(std::to_string(processed) + " Files processed");
      lines.push_back(std::to_string(changed) + " Files changed");
    }
    lines.push_back("Total: " + std::to_string(processed) + " Files processed");
    lines.push_back("Total: " + std::to_string(changed) + " Files changed");
    return lines;
  }

  // Every file as Make left it, for another run.
  void Restore(const std::string& root) const {
    TDir at(root);
    for (int level = 0; level < Depth; ++level) {
      if (Text(level) == kChanged) {
        for (const std::string& name : Files) {
          at.Write(name, kChanged);
          ::unlinkat(at.Fd, (name.substr(0, name.size() - 4) + "_Deleted.txt").c_str(), 0);
        }
      }
      if (level + 1 < Depth) at = at.Sub(Sub);
    }
  }

  // Every file as a fix leaves it, its deleted-lines file beside it, and
  // nothing else in any folder: the first folder where that is not so.
  std::string FirstWrongLevel(const std::string& root) const {
    TDir at(root);
    for (int level = 0; level < Depth; ++level) {
      const bool changed = Text(level) == kChanged;
      std::size_t entries = Files.size() * (changed ? 2 : 1) + (level + 1 < Depth ? 1 : 0);
      if (at.List().size() != entries) return "level " + std::to_string(level) + " holds other entries";
      for (const std::string& name : Files) {
        if (at.Read(name) != (changed ? "x\r\ny\r\n" : kKept))
          return "level " + std::to_string(level) + " " + name;
        if (changed && at.Read(name.substr(0, name.size() - 4) + "_Deleted.txt") != "\r\n")
          return "level " + std::to_string(level) + " deleted lines of " + name;
      }
      if (level + 1 < Depth) at = at.Sub(Sub);
    }
    return "";
  }
};

// The files of a chain, chosen so that the scan meets one before the
// subfolder and one after it: the one after it is fixed on the way back up,
// from folders the scan may have let go of. Whatever orders the listing (the
// names' hashes, or the order the entries were made in), a folder made as a
// probe was lists them so.
TChain ChainWithFilesOnBothSides(int depth, std::function<std::string(int)> text) {
  TChain chain;
  chain.Sub = "d";
  chain.Depth = depth;
  chain.Text = std::move(text);
  TTempDir probe;
  const TDir dir(probe.Path());
  std::vector<std::string> made;
  for (char c = 'a'; c <= 'z'; ++c) {
    if (c == 'n') ::mkdirat(dir.Fd, chain.Sub.c_str(), 0755);
    made.push_back(std::string(1, c) + ".txt");
    dir.Write(made.back(), "");
  }
  const auto listing = dir.List();
  const auto sub = std::find(listing.begin(), listing.end(), std::make_pair(chain.Sub, true));
  if (sub == listing.begin() || sub + 1 == listing.end()) throw std::runtime_error("no file lists after d");
  // In the order they were made, the subfolder between them where it was.
  chain.Files = {listing.front().first, listing.back().first};
  std::sort(chain.Files.begin(), chain.Files.end());
  chain.FilesBeforeSub = chain.Files[0] < "n" ? (chain.Files[1] < "n" ? 2 : 1) : 0;
  return chain;
}

// The files of the chain that the scan meets first and last in a folder.
std::pair<std::string, std::string> FirstAndLast(const TChain& chain) {
  TTempDir probe;
  TChain one = chain;
  one.Depth = 2;
  one.Make(probe.Path());
  const auto listing = TDir(probe.Path()).List();
  return {listing.front().first, listing.back().first};
}

// Removes a tree too deep for a path to name its deepest folder.
void RemoveTree(const std::string& root) { RunChild("rm", {"-rf", root}); }

// The first line where two runs' lines part, for a short message.
std::string FirstDifference(const Lines& got, const Lines& expected) {
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
    if (got[i] != expected[i])
      return "line " + std::to_string(i) + ": \"" + got[i] + "\" for \"" + expected[i] + "\"";
  if (got.size() != expected.size())
    return std::to_string(got.size()) + " lines for " + std::to_string(expected.size());
  return "";
}

// The chain laid afresh under root is fixed whole by a run with /S /R under
// the limit of open files limit ("soft:hard") and VANTRIM_JOBS=jobs: every
// line where a run with descriptors to spare puts it, and a normal end.
void ExpectFixedWhole(const TChain& chain, const std::string& root, const Lines& expected,
                      const std::string& limit, const std::string& jobs) {
  SCOPED_TRACE("limit " + limit + ", VANTRIM_JOBS=" + jobs);
  chain.Restore(root);
  TVantrim tool;
  TChildOptions options;
  options.Wrapper = {"prlimit", "--nofile=" + limit, "--"};
  options.Env = {"VANTRIM_JOBS=" + jobs};
  const TRunResult run = tool.Run({"/D:" + root, "/S", "/F:*.txt", "/R"}, options);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(FirstDifference(LastLines(run.Out, expected), expected), "");
  EXPECT_EQ(chain.FirstWrongLevel(root), "");
}

// A tree of depth 10,000 under a limit of 256 open files (and under a soft
// limit of 64 below a hard limit of 4,096, which the run raises), on one
// thread and with workers: every file is fixed, every line is where a run
// with descriptors to spare puts it, and the run ends normally.
TEST(DeepTreeTest, TreeDeeperThanTheLimitOfOpenFilesIsFixedWhole) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  struct TCase {
    std::string Limit, Jobs;
  };
  if (own.rlim_max < 256) GTEST_SKIP() << "the hard limit of open files is below 256";
  std::vector<TCase> cases = {{"256:256", "1"}, {"256:256", "8"}};
  if (own.rlim_max >= 4096) cases.insert(cases.end(), {{"64:4096", "1"}, {"64:4096", "8"}});
  // Most folders hold files that need no change, so that the run is quick;
  // every 997th and the deepest hold files that do.
  const int depth = 10000;
  const TChain chain = ChainWithFilesOnBothSides(
      depth, [&](int level) { return level % 997 == 0 || level == depth - 1 ? kChanged : kKept; });
  TTempDir root;
  chain.Make(root.Path());
  const Lines expected = chain.Expected(root.Path());
  for (const TCase& c : cases) ExpectFixedWhole(chain, root.Path(), expected, c.Limit, c.Jobs);
  RemoveTree(root.Path());
}

// A limit of open files too low for the descriptors a run keeps beside its
// folders (16, as a container may set): the folders still get a few, and a
// tree deeper than the limit is fixed whole, on one thread (the workers get
// no room for work ahead).
TEST(DeepTreeTest, TreeUnderALimitOfSixteenOpenFilesIsFixedWhole) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 16) GTEST_SKIP() << "the hard limit of open files is below 16";
  const int depth = 300;
  const TChain chain = ChainWithFilesOnBothSides(depth, [](int) { return kChanged; });
  TTempDir root;
  chain.Make(root.Path());
  const Lines expected = chain.Expected(root.Path());
  for (const char* jobs : {"1", "8"}) ExpectFixedWhole(chain, root.Path(), expected, "16:16", jobs);
  RemoveTree(root.Path());
}

// A start folder whose path is longer than the system takes whole (4,096
// bytes) is opened part by part and fixed as any other.
TEST(DeepTreeTest, StartFolderOfAPathTooLongForTheSystemIsFixed) {
  TTempDir root;
  std::string path = root.Path();
  const std::string name(250, 'd');
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(fd = next, 0);
    path += "/" + name;
  }
  ASSERT_GT(path.size(), 4096u);
  const std::string text = "keep\nx\n";
  const int file = ::openat(fd, "a.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(file);
  TVantrim tool;
  const TRunResult run = tool.Run({"/D:" + path, "/F:*.txt", "/C:x"});
  EXPECT_EQ(run.ExitCode, 0);
  const Lines tail = {"Fixing a.txt", "    Records in = 2", "    Records out = 1", "    Records changed = 0",
                      "Records deleted = 1"};
  const Lines lines = NormalisedLines(run.Out);
  EXPECT_NE(std::search(lines.begin(), lines.end(), tail.begin(), tail.end()), lines.end()) << run.Out;
  struct stat st {};
  EXPECT_EQ(::fstatat(fd, "a_Deleted.txt", &st, 0), 0) << "no deleted-lines file beside the file";
  ::close(fd);
  RemoveTree(root.Path());
}

// The run raises its soft limit of open files to the hard limit, so that
// what the hard limit allows is there for the folders and the work ahead.
TEST(DeepTreeTest, SoftLimitOfOpenFilesIsRaisedToTheHardLimit) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  const rlim_t hard = std::min<rlim_t>(own.rlim_max, 1024);
  if (hard <= 64) GTEST_SKIP() << "the hard limit of open files is too low to set a soft one below it";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TTempDir dir;
  WriteBytes(dir / "a.txt", kChanged);
  TVantrim tool;
  TConsoleChild run("/usr/bin/prlimit",
                    {"--nofile=64:" + std::to_string(hard), "--", tool.Exe(), "/F:" + (dir / "a.txt"), "/R"},
                    {"LC_ALL=C"}, true);
  // Held in its first console write: a short run would otherwise end before
  // its limits are read.
  ASSERT_NE(run.WaitInWrite(), "");
  std::ifstream limits("/proc/" + std::to_string(run.ProcessId()) + "/limits");
  std::string line, soft, max;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream(line.substr(std::string("Max open files").size())) >> soft >> max;
  EXPECT_EQ(soft, std::to_string(hard));
  EXPECT_EQ(max, std::to_string(hard));
  EXPECT_EQ(run.Finish().ExitCode, 0);
}

// A folder that the scan let go of is swapped, while the run is paused deep
// below it, for a copy holding the same names, or for a link to the folder
// itself, moved elsewhere: the scan, opening it again to fix the files it
// listed after its subfolder, finds that the folder is not the one it listed,
// or a link, and treats it as gone. It writes nothing in the copy, nor
// through the link; above it the run goes on.
TEST(DeepTreeTest, FolderSwappedWhileLetGoOfIsGone) {
  const int depth = 600;
  const int swapped = 301;  // far from both ends, and kept by no rule of the scan's
  const TChain chain = ChainWithFilesOnBothSides(
      depth, [&](int level) { return level == 0 || level == swapped ? kChanged : kKept; });
  const std::string after = FirstAndLast(chain).second;  // listed after the subfolder
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to the folder" : "a copy of the folder");
    TTempDir root;
    TTempDir parked;
    chain.Make(root.Path());
    TVantrim tool;
    TConsoleChild run("/usr/bin/prlimit",
                      {"--nofile=64:64", "--", tool.Exe(), "/D:" + root.Path(), "/S", "/F:*.txt", "/R"},
                      {"LC_ALL=C", "VANTRIM_JOBS=1"});
    // The file after the subfolder is fixed first in the deepest folder.
    ASSERT_NE(run.PauseAfter("Fixing " + after), "");
    TDir above(root.Path());
    for (int level = 1; level < swapped; ++level) above = above.Sub(chain.Sub);
    const TDir away(parked.Path());
    ASSERT_EQ(::renameat(above.Fd, chain.Sub.c_str(), away.Fd, chain.Sub.c_str()), 0);
    if (link) {
      ASSERT_EQ(::symlinkat((parked / chain.Sub).c_str(), above.Fd, chain.Sub.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdirat(above.Fd, chain.Sub.c_str(), 0755), 0);
      for (const std::string& name : chain.Files) above.Sub(chain.Sub).Write(name, kChanged);
    }
    const TChildResult result = run.Finish();

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const TDir there = link ? away.Sub(chain.Sub) : above.Sub(chain.Sub);
    EXPECT_EQ(there.Read(after), kChanged);
    if (!link) {
      EXPECT_EQ(there.List().size(), chain.Files.size());
    }
    // Above it the run went on to the top.
    for (const std::string& name : chain.Files) EXPECT_EQ(TDir(root.Path()).Read(name), "x\r\ny\r\n") << name;
    RemoveTree(root.Path());
    RemoveTree(parked.Path());
  }
}

// A folder that the scan let go of can no longer be opened by the user when
// the scan comes back to it (its mode was changed to 000 meanwhile): that is
// a failure, which ends the run, not a folder to pass over.
TEST(DeepTreeTest, FolderThatCannotBeOpenedAgainEndsTheRun) {
  const int depth = 600;
  const int closed = 301;
  const TChain chain = ChainWithFilesOnBothSides(depth, [](int) { return kKept; });
  const std::string after = FirstAndLast(chain).second;
  TTempDir root;
  chain.Make(root.Path());
  TVantrim tool;
  std::vector<std::string> command = {
      "/usr/bin/prlimit", "--nofile=64:64", "--", tool.Exe(), "/D:" + root.Path(), "/S", "/F:*.txt"};
  if (::geteuid() == 0) {
    // Root opens every folder: the run is made as a user whom the mode stops.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed: no unprivileged user";
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    fs::permissions(tool.Folder(), fs::perms::all);
  }
  TConsoleChild run(command[0], std::vector<std::string>(command.begin() + 1, command.end()), {"LC_ALL=C"});
  ASSERT_NE(run.PauseAfter("Fixing " + after), "");
  TDir above(root.Path());
  for (int level = 1; level < closed; ++level) above = above.Sub(chain.Sub);
  ASSERT_EQ(::fchmodat(above.Fd, chain.Sub.c_str(), 0, 0), 0);
  const TChildResult result = run.Finish();
  ::fchmodat(above.Fd, chain.Sub.c_str(), 0755, 0);

  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_NE(result.Out.find("\r\n" + kTerminated + "\r\n"), std::string::npos);
  EXPECT_EQ(result.Out.find("No files in folder"), std::string::npos);
  RemoveTree(root.Path());
}

// A folder met again below itself (a bind mount of a folder above) is not
// entered: the run ends, and fixes every file once.
TEST(DeepTreeTest, FolderInsideItselfIsNotEnteredAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TTempDir root;
  fs::create_directories(root / "a" + Sep() + "loop");
  WriteBytes(root / "r.txt", kChanged);
  WriteBytes(root / "a" + Sep() + "s.txt", kChanged);
  const std::string loop = root / "a" + Sep() + "loop";
  if (::mount(root.Path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot make a bind mount here";
  TVantrim tool;
  TChildOptions bounded;
  bounded.Wrapper = {"timeout", "-s", "KILL", "20"};
  const TRunResult run = tool.Run({"/D:" + root.Path(), "/S", "/F:*.txt", "/R"}, bounded);
  ::umount2(loop.c_str(), MNT_DETACH);
  EXPECT_EQ(run.ExitCode, 0);
  const Lines totals = {"Total: 2 Files processed", "Total: 2 Files changed"};
  EXPECT_EQ(LastLines(run.Out, totals), totals);
  EXPECT_EQ(ReadBytes(root / "r.txt"), "x\r\ny\r\n");
  EXPECT_EQ(ReadBytes(root / "a" + Sep() + "s.txt"), "x\r\ny\r\n");
}

// A folder that cannot be opened because the process has no descriptor left
// (or the system none) is a failure, not a folder without files: the run
// ends there, on one thread and with workers alike, and nothing after it is
// fixed. The start folder, and the second of three subfolders.
TEST(DeepTreeStraceTest, FolderThatCannotBeOpenedForWantOfDescriptorsEndsTheRun) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string error : {"EMFILE", "ENFILE"}) {
    for (const bool start : {true, false}) {
      for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE(error + (start ? " at the start folder" : " at a subfolder") + ", VANTRIM_JOBS=" + jobs);
        TTempDir root;
        for (const std::string name : {"s0", "s1", "s2"}) {
          fs::create_directory(root / name);
          WriteBytes(root / name + Sep() + "a.txt", kChanged);
        }
        std::vector<std::string> listed;
        for (const auto& entry : TDir(root.Path()).List()) listed.push_back(entry.first);
        TVantrim tool;
        TChildOptions options;
        // Under the start folder's own path, its opening is the first call;
        // then come its subfolders' openings, in the order of its listing.
        options.Wrapper = RecordCalls(
            tool.Folder() + "/calls", "openat",
            {"-P", root.Path() + "/", "-e", "inject=openat:error=" + error + ":when=" + (start ? "1" : "3")});
        options.Env = {"VANTRIM_JOBS=" + jobs};
        const TRunResult run = tool.Run({"/D:" + root.Path(), "/S", "/F:*.txt", "/R"}, options);
        Lines expected;
        if (!start) {
          expected = {"Fixing a.txt",        "    Records in = 3",
                      "    Records out = 2", "    Records changed = 0",
                      "Records deleted = 1", "   (Deleted records were saved to \"a_Deleted.txt\")",
                      "1 Files processed",   "1 Files changed"};
        }
        expected.insert(expected.end(),
                        {kTerminated, "Total: " + std::string(start ? "0" : "1") + " Files processed",
                         "Total: " + std::string(start ? "0" : "1") + " Files changed"});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(LastLines(run.Out, expected), expected);
        EXPECT_EQ(run.Out.find("No files in folder"), std::string::npos);
        for (std::size_t i = 0; i < listed.size(); ++i)
          EXPECT_EQ(ReadBytes(root / listed[i] + Sep() + "a.txt"), !start && i == 0 ? "x\r\ny\r\n" : kChanged)
              << listed[i];
      }
    }
  }
}

}  // namespace
}  // namespace vantrim::test
#endif
