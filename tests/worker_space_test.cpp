// Runs with workers on disks that cannot take every new file a run ahead of
// the scan would make: a small tmpfs filled to a few pages, and a folder that
// keeps every file made in it (append-only, on an ext2 image). Each tree is
// fixed on one thread and with eight workers, each time laid afresh on one
// disk that the test mounts: the lines, the exit code and the tree (temporary
// files compared by their bytes, since their names differ from run to run)
// must be the same. And the process's limits that a run ahead meets sooner
// too: on the size of a file it writes, and on its address space. POSIX
// only: the disks need mounts and inode flags.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

// Every entry below root by its path from root: a folder as "<folder>", a file
// as its bytes, and the temporary files of each folder by their bytes in order
// ("<folder>/<temporary file N>").
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::map<std::string, std::vector<std::string>> temps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = fs::relative(entry.path(), root);
    if (entry.is_directory()) {
      tree[relative.string()] = "<folder>";
    } else if (LooksLikeTempName(entry.path().filename().string())) {
      temps[relative.parent_path().string()].push_back(ReadBytes(entry.path().string()));
    } else {
      tree[relative.string()] = ReadBytes(entry.path().string());
    }
  }
  for (auto& [folder, bytes] : temps) {
    std::sort(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < bytes.size(); ++i)
      tree[(fs::path(folder) / ("<temporary file " + std::to_string(i) + ">")).string()] = bytes[i];
  }
  return tree;
}

// files files f0.txt, f1.txt... in folder, the one numbered i of 1 + i * step
// lines, each followed by a blank one: /R drops the blanks, and the kept text
// with CR LF is as long as the file, so a commit by a rename takes no room
// beyond the deleted-lines file.
void LayLines(const std::string& folder, const std::string& tag, int files, int step) {
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    std::string text;
    for (int line = 0; line < 1 + i * step; ++line) text += tag + std::to_string(i) + "\n\n";
    WriteBytes(folder + "/f" + std::to_string(i) + ".txt", text);
  }
}

enum class TDisk {
  tdSmallTmpfs,  // a tmpfs of 512 KiB, filled until LeavePages pages are free
  tdAppendOnly,  // an ext2 image whose folder AppendOnly keeps every file made in it
};

struct TSpaceRow {
  std::string Name;
  TDisk Disk;
  // Lays the tree under root (the folder the run is given).
  void (*Lay)(const std::string& root);
  std::uint64_t LeavePages = 0;
  std::string AppendOnly;  // relative to root; "" for root itself
  std::vector<std::string> Args;
  int ExitCode = 0;  // of the run on one thread
};

void PrintTo(const TSpaceRow& row, std::ostream* out) { *out << row.Name; }

struct TSpaceRun {
  std::vector<std::string> Out;
  int ExitCode = -1;
  std::map<std::string, std::string> Tree;
};

// Runs with VANTRIM_JOBS=jobs, several times, since which worker is at which
// file when a limit is met differs from run to run: each must end as one
// did.
template <typename TRun>
void ExpectRunsAsOne(const TSpaceRun& one, const std::string& jobs, TRun run) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1) + " with VANTRIM_JOBS=" + jobs);
    const TSpaceRun many = run(jobs);
    EXPECT_EQ(many.ExitCode, one.ExitCode);
    ASSERT_LINES_EQ(many.Out, one.Out);
    ASSERT_TRUE(many.Tree == one.Tree) << "the trees differ";
  }
}

// A run over root, laid afresh by lay, with VANTRIM_JOBS=jobs and under the
// limit that prlimit's switch limit sets.
template <typename TLay>
TSpaceRun RunUnderLimit(const std::string& root, TLay lay, const std::string& jobs, const std::string& limit,
                        const std::vector<std::string>& args) {
  if (fs::exists(root)) fs::remove_all(root);
  lay();
  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=" + jobs};
  options.Wrapper = {"prlimit", limit};
  std::vector<std::string> all = {"/D:" + root};
  all.insert(all.end(), args.begin(), args.end());
  const TRunResult result = tool.Run(all, options);
  return {NormalisedLines(result.Out), result.ExitCode, Tree(root)};
}

// The row's disk, mounted at mount for the life of the object; Why says why
// not when it cannot be had. Both runs of a row use the one disk, so that its
// folders list their entries alike for both.
class TRowDisk {
 public:
  TRowDisk(const TSpaceRow& row, const TTempDir& scratch, const std::string& mount) : Row(row), Mount(mount) {
    fs::create_directories(mount);
    if (row.Disk == TDisk::tdSmallTmpfs) {
      Tmpfs = std::make_unique<TTmpfs>(mount, 512 * 1024);
      if (!Tmpfs->IsMounted()) Missing = "cannot mount a tmpfs here (needs root)";
    } else {
      Ext2 = std::make_unique<TExt2Disk>(scratch / "disk.img", mount, 8 * 1024 * 1024);
      if (!Ext2->IsMounted()) Missing = Ext2->Why();
    }
  }
  const std::string& Why() const { return Missing; }

  // A run over the tree, prepared afresh, with VANTRIM_JOBS=jobs.
  TSpaceRun Run(const std::string& jobs) {
    if (!Prepare()) return {};
    TVantrim tool;
    TChildOptions options;
    options.Env = {"VANTRIM_JOBS=" + jobs};
    options.TimeLimitSeconds = 120;
    const TRunResult run = tool.Run(Args(), options);
    EXPECT_FALSE(run.TimedOut) << "VANTRIM_JOBS=" << jobs;
    return {NormalisedLines(run.Out), run.ExitCode, Tree(Root())};
  }

 private:
  // The folder the runs are given.
  std::string Root() const { return Mount + "/d"; }
  // The tool's arguments for the row.
  std::vector<std::string> Args() const {
    std::vector<std::string> args = {"/D:" + Root()};
    args.insert(args.end(), Row.Args.begin(), Row.Args.end());
    return args;
  }

  // Lays the row's tree afresh on the disk and fills the disk or sets the
  // folder append-only; false, with Why set, when that cannot be done.
  bool Prepare() {
    AppendOnly.reset();
    for (const auto& entry : fs::directory_iterator(Mount))
      if (entry.path().filename() != "lost+found") fs::remove_all(entry.path());
    Row.Lay(Root());
    if (Row.Disk == TDisk::tdSmallTmpfs) {
      if (!FillDiskLeaving(Mount + "/filler", Row.LeavePages * kPage))
        Missing = "cannot fill the tmpfs to the page";
    } else {
      AppendOnly.emplace(Row.AppendOnly.empty() ? Root() : Root() + "/" + Row.AppendOnly,
                         TAttribute::taAppendOnly);
      if (!AppendOnly->IsSet()) Missing = "chattr +a is refused here";
    }
    return Missing.empty();
  }

  const TSpaceRow& Row;
  std::string Mount;
  std::string Missing;
  std::unique_ptr<TTmpfs> Tmpfs;
  std::unique_ptr<TExt2Disk> Ext2;
  std::optional<TAttributeHold> AppendOnly;  // cleared before the disk is unmounted
};

class WorkerSpaceTest : public ::testing::TestWithParam<TSpaceRow> {};

TEST_P(WorkerSpaceTest, RunWithWorkersEndsAsOnOneThread) {
  const TSpaceRow& row = GetParam();
  TTempDir scratch;
  TRowDisk disk(row, scratch, scratch / "disk");
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  const TSpaceRun one = disk.Run("1");
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  ASSERT_EQ(one.ExitCode, row.ExitCode);
  ExpectRunsAsOne(one, "8", [&](const std::string& jobs) {
    TSpaceRun many = disk.Run(jobs);
    EXPECT_EQ(disk.Why(), "");
    return many;
  });
}

// The tree of a full disk: eight files in the folder and eight in s, ever
// longer, and two files of two names (one in each folder), which are
// rewritten in place.
void LayTwoFolders(const std::string& root) {
  LayLines(root, "", 8, 300);
  LayLines(root + "/s", "s", 8, 300);
  fs::create_hard_link(root + "/f1.txt", root + "/s/h.txt");
  fs::create_hard_link(root + "/s/f5.txt", root + "/g.txt");
}

// 40 files of 2 pages, whose new files take 2 pages and 1 page: one thread
// needs 3 pages for the file at hand and keeps 1 for each deleted-lines file
// before it, 42 at most, while the work ahead on all of them would take 120.
void LayManyFiles(const std::string& root) {
  fs::create_directories(root);
  for (int i = 10; i < 50; ++i) {
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "l\n\n";
    WriteBytes(root + "/f" + std::to_string(i) + ".txt", text);
  }
}

// Six files to change in the folder, and six more in keep.
void LayKeep(const std::string& root) {
  for (const std::string& folder : {root, root + "/keep"}) {
    fs::create_directories(folder);
    for (int i = 1; i <= 6; ++i)
      WriteBytes(folder + "/f" + std::to_string(i) + ".txt", std::to_string(i) + "\n\nx\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WorkerSpaceTest,
    ::testing::Values(
        // One thread fixes the first files and is refused room for one of the
        // later ones, where workers ahead of it have filled the disk sooner.
        TSpaceRow{
            "FullDiskPartWay", TDisk::tdSmallTmpfs, LayTwoFolders, 7, "", {"/F:[fgh]*.txt", "/S", "/R"}, 1},
        // One thread has room for every file in turn; the work ahead of it
        // for all of them does not fit.
        TSpaceRow{"RoomForEachFileInTurn", TDisk::tdSmallTmpfs, LayManyFiles, 46, "", {"/F:*.txt", "/R"}, 0},
        // The first changed file's new files stay, neither put in place nor
        // removable; no later file's are made.
        TSpaceRow{"AppendOnlyFolder", TDisk::tdAppendOnly, LayKeep, 0, "", {"/F:*.txt", "/R"}, 1},
        // The files listed before keep are fixed (worked on ahead), and the
        // first one in keep fails.
        TSpaceRow{
            "AppendOnlySubfolder", TDisk::tdAppendOnly, LayKeep, 0, "keep", {"/F:*.txt", "/S", "/R"}, 1}),
    RowName<TSpaceRow>);

// A limit on the size of the files the process writes (ulimit -f), which
// one file's result passes: the run ends at that file with the catch-all,
// the files before it fixed and it as it was, nothing left beside it, with
// workers as on one thread (whose work ahead meets the limit sooner).
TEST(FileSizeLimitTest, RunEndsAtTheFileThatPassesItAsOnOneThread) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit here (util-linux)";
  // f0.txt to f7.txt of 3 to 6,303 bytes: the result of f5.txt is the first
  // to pass 4,096 bytes, its deleted-lines file does not. The files come in
  // the order the folder lists them.
  TTempDir dir;
  const std::string root = dir / "d";
  auto run = [&](const std::string& jobs) {
    return RunUnderLimit(root, [&] { LayLines(root, "", 8, 300); }, jobs, "--fsize=4096", {"/F:*.txt", "/R"});
  };
  const std::string original = ReadBytes((LayLines(dir / "laid", "", 8, 300), dir / "laid/f5.txt"));
  const TSpaceRun one = run("1");
  ASSERT_EQ(one.ExitCode, 1) << "not ended by the failure of the fix";
  const auto at = std::find(one.Out.begin(), one.Out.end(), "Fixing f5.txt");
  ASSERT_TRUE(at != one.Out.end() && at + 1 != one.Out.end());
  EXPECT_EQ(at[1], kTerminated);
  EXPECT_TRUE(one.Tree.at("f5.txt") == original) << "the file is damaged";
  EXPECT_EQ(one.Tree.count("<temporary file 0>"), 0u) << "new files are left";
  ExpectRunsAsOne(one, "8", run);
}

#if !defined(VANTRIM_SANITIZE) && !defined(VANTRIM_SANITIZE_THREAD)
// A limit of the process's address space (ulimit -v) that one thread meets
// with room to spare for two stacks, but not for two fixes of a long line at
// once: the run with two workers, which may work on both files together,
// ends as on one thread. (The sanitizers' runtime needs more address space
// than any such limit leaves.)
TEST(AddressSpaceLimitTest, TwoLongLinesWithWorkersAsOnOneThread) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit here (util-linux)";
  TTempDir dir;
  const std::string root = dir / "d";
  const std::string line(64 << 20, 'x');
  auto lay = [&] {
    fs::create_directories(root);
    for (const char* name : {"/a.txt", "/b.txt"}) WriteBytes(root + name, line + "   \nend  \n");
  };
  // One thread needs about 140,000 KiB for a line of 64 MiB.
  const std::string limit = "--as=" + std::to_string(180000 * 1024);
  auto run = [&](const std::string& jobs) {
    return RunUnderLimit(root, lay, jobs, limit, {"/F:*.txt", "/T"});
  };
  const TSpaceRun one = run("1");
  ASSERT_EQ(one.ExitCode, 0) << "one thread is refused memory: the limit is too low for this system";
  // The two fixes need not meet in every run.
  ExpectRunsAsOne(one, "2", run);
}
#endif

}  // namespace
}  // namespace vantrim::test
#endif
