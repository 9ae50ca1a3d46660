// The preview (--dry-run), end to end: the lines of the same run between two
// lines of its own, and nothing written: no file, folder or time changes, no
// log. It refuses where the run refuses before writing, and says so when the
// run would have met files it writes itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "support/run_output.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kStart = "--dry-run: a preview of the run; nothing is written";
const std::string kEnd = "--dry-run: end of the preview; nothing was written";
const std::string kEndMayDiffer =
    "--dry-run: end of the preview; nothing was written; the run may differ, since it would meet files that "
    "it "
    "writes itself";

TChildOptions InFolder(const std::string& folder) {
  TChildOptions options;
  options.WorkingDir = folder;
  return options;
}

// Everything below a folder that a run could change: each entry's kind,
// permissions, modification time and bytes (their hash; POSIX: also its file
// number, status change time and links), the folders' own included.
using TSnapshot = std::map<std::string, std::string>;
TSnapshot Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  auto describe = [](const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    std::ostringstream what;
    what << static_cast<int>(status.type()) << ' ' << static_cast<int>(status.permissions());
    if (status.type() != fs::file_type::symlink)
      what << ' ' << fs::last_write_time(path).time_since_epoch().count();
#ifndef _WIN32
    struct stat st {};
    ::lstat(path.c_str(), &st);
    what << ' ' << st.st_ino << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec << ' ' << st.st_nlink;
#endif
    if (status.type() == fs::file_type::regular)
      what << ' ' << std::hash<std::string>()(ReadBytes(path.string()));
    return what.str();
  };
  entries[""] = describe(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries[fs::relative(entry.path(), folder).string()] = describe(entry.path());
  return entries;
}

// The names of the entries that differ between two snapshots.
std::vector<std::string> Changed(const TSnapshot& before, const TSnapshot& after) {
  std::vector<std::string> names;
  for (const auto& [name, what] : before) {
    auto now = after.find(name);
    if (now == after.end() || now->second != what) names.push_back(name.empty() ? "." : name);
  }
  for (const auto& entry : after)
    if (!before.contains(entry.first)) names.push_back(entry.first + " (new)");
  return names;
}

// The preview's lines without its own first and last line, which it must have.
Lines Previewed(const TRunResult& preview, const std::string& last) {
  Lines lines = NormalisedLines(preview.Out);
  EXPECT_GE(lines.size(), 2u);
  if (lines.size() < 2) return lines;
  EXPECT_EQ(lines.front(), kStart);
  EXPECT_EQ(lines.back(), last);
  return Lines(lines.begin() + 1, lines.end() - 1);
}

// Previews the run with args, then makes it: the preview writes nothing at
// all below root and beside the tool, and shows the run's lines and ends with
// its exit code.
void ExpectPreviewOfTheRun(const std::string& root, const std::vector<std::string>& args) {
  TVantrim tool;
  const auto before = Snapshot(root);
  std::vector<std::string> previewArgs = args;
  previewArgs.insert(previewArgs.begin() + static_cast<std::ptrdiff_t>(args.size() / 2), "--dry-run");
  const TRunResult preview = tool.Run(previewArgs, InFolder(root));
  EXPECT_EQ(Changed(before, Snapshot(root)), std::vector<std::string>()) << "the preview changed the tree";
  EXPECT_EQ(Snapshot(tool.Folder()).size(), 2u) << "the preview wrote beside the tool";
  EXPECT_FALSE(PathExists(tool.LogFile()));
  const TRunResult run = tool.Run(args, InFolder(root));
  EXPECT_EQ(preview.ExitCode, run.ExitCode);
  EXPECT_EQ(preview.Err, run.Err);
  EXPECT_EQ(Previewed(preview, kEnd), NormalisedLines(run.Out));
}

// A tree with something for every switch of /S /R /T /B: blank lines,
// trailing blanks, a file with nothing to change, an earlier run's
// deleted-lines file that the run removes, a file past the first block, an
// end-of-data mark, a folder the scan passes over and a missing folder's line.
TEST(DryRunTest, PreviewShowsTheRunsLinesAndWritesNothing) {
  TTempDir root;
  WriteBytes(root / "notes.txt", "one  \n\n  two\r\n \t \nthree\n");
  WriteBytes(root / "clean.txt", "clean\r\n");
  WriteBytes(root / "clean_Deleted.txt", "left by an earlier run\r\n");
  fs::create_directories(root / "sub" + Sep() + "deep");
  fs::create_directories(root / ".hidden");
  fs::create_directories(root / "empty");
  WriteBytes(root / ".hidden" + Sep() + "skipped.txt", "\n\n");
  WriteBytes(root / "sub" + Sep() + "marked.txt", std::string("a \n\nb\x1a\n\nafter the mark"));
  std::string large;
  for (int i = 0; i < 40000; ++i) large += "line " + std::to_string(i) + (i % 7 == 0 ? "   \n\n" : "\n");
  WriteBytes(root / "sub" + Sep() + "deep" + Sep() + "large.txt", large);
  // The mask leaves out the side files the run makes, so the run never meets them.
  ExpectPreviewOfTheRun(root.Path(), {"/D:" + root.Path(), "/F:*[!d].txt", "/S", "/R", "/T", "/B"});
}

// The preview refuses where the run refuses before it writes, with the same
// lines and exit code 1, and still writes nothing: a folder at the
// deleted-lines file's name, a deleted-lines name too long for the file
// system, a file that another process holds, a backup folder that is
// missing, and the run's own log, which the run holds.
TEST(DryRunTest, PreviewRefusesWhereTheRunRefuses) {
  std::vector<std::string> refusals = {"folder at the deleted-lines name", "file held by another process",
                                       "missing backup folder", "the run's own log"};
#ifndef _WIN32
  refusals.push_back("deleted-lines name too long");
#endif
  for (const std::string& what : refusals) {
    SCOPED_TRACE(what);
    TTempDir root;
    WriteBytes(root / "a.txt", "a\n\nb\n");
    std::vector<std::string> args = {"/D:" + root.Path(), "/F:a.txt", "/R"};
    platform::TFileHandle held;
    if (what == "deleted-lines name too long") {
      const std::string name = std::string(246, 'a') + ".txt";  // "_Deleted" makes 258 bytes
      WriteBytes(root / name, "a\n\nb\n");
      args[1] = "/F:" + name;
    } else if (what == "folder at the deleted-lines name") {
      fs::create_directory(root / "a_Deleted.txt");
    } else if (what == "file held by another process") {
      held = platform::OpenFile(root / "a.txt", platform::TOpenMode::omAppendExisting);
    } else if (what == "missing backup folder") {
      args.push_back("/B:nowhere" + Sep());
    }
    if (what != "the run's own log") {
      ExpectPreviewOfTheRun(root.Path(), args);
      continue;
    }
    // The run would select the log beside the tool; the preview, which has
    // no log open, must not read it either.
    TVantrim tool;
    WriteBytes(tool.LogFile(), "earlier\r\n");
    const std::vector<std::string> own = {"/D:" + tool.Folder(), "/F:*.txt", "--dry-run"};
    const auto before = Snapshot(tool.Folder());
    const TRunResult preview = tool.Run(own, InFolder(root.Path()));
    EXPECT_EQ(Changed(before, Snapshot(tool.Folder())), std::vector<std::string>());
    const TRunResult run = tool.Run({own[0], own[1]}, InFolder(root.Path()));
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(preview.ExitCode, 1);
    EXPECT_EQ(Previewed(preview, kEnd), NormalisedLines(run.Out));
  }
}

// The preview refuses the log's place where the run's opening of the log
// refuses it before anything is written: the same failure report (but for
// the address it was raised at) and exit code 1, nothing on the standard
// output, and nothing changed.
TEST(DryRunTest, PreviewRefusesTheLogsPlaceWhereTheRunDoes) {
  std::vector<std::string> entries = {"folder", "second name of another file"};
#ifndef _WIN32
  entries.insert(entries.end(), {"FIFO", "dangling link"});
#endif
  for (const std::string& what : entries) {
    SCOPED_TRACE(what);
    TVantrim tool;
    TTempDir root;
    TTempDir outside;
    WriteBytes(root / "a.txt", "a\n\nb\n");
    if (what == "folder") {
      fs::create_directory(tool.LogFile());
    } else if (what == "second name of another file") {
      WriteBytes(outside / "other.txt", "other\r\n");
      std::error_code error;
      fs::create_hard_link(outside / "other.txt", tool.LogFile(), error);
      if (error) GTEST_SKIP() << "no second name of a file can be made here: " << error.message();
#ifndef _WIN32
    } else if (what == "FIFO") {
      ASSERT_EQ(::mkfifo(tool.LogFile().c_str(), 0644), 0);
    } else {
      fs::create_symlink(outside / "none.txt", tool.LogFile());
#endif
    }
    const std::vector<std::string> args = {"/D:" + root.Path(), "/F:a.txt", "/R"};
    const auto before = Snapshot(root.Path());
    const TRunResult preview = tool.Run({args[0], "--dry-run", args[1], args[2]});
    const TRunResult run = tool.Run(args);
    EXPECT_EQ(preview.ExitCode, 1);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(preview.Out, run.Out);
    EXPECT_EQ(preview.Out, "");
    auto withoutAddress = [](const std::string& report) {
      const std::size_t line = report.find('\n');
      return line == std::string::npos
                 ? report
                 : std::string(report.begin() + static_cast<std::ptrdiff_t>(line) + 1, report.end());
    };
    EXPECT_EQ(withoutAddress(preview.Err), "File access denied.\r\n\r\n") << preview.Err;
    EXPECT_EQ(withoutAddress(preview.Err), withoutAddress(run.Err)) << run.Err;
    EXPECT_EQ(Changed(before, Snapshot(root.Path())), std::vector<std::string>());
    if (what == "second name of another file") {
      EXPECT_EQ(ReadBytes(outside / "other.txt"), "other\r\n");
    }
  }
}

// A file of two names is changed through the first the scan meets, so the
// run finds nothing to change through the second: the preview, which changed
// nothing, shows a change there, and says in its last line that the run may
// differ.
TEST(DryRunTest, SecondNameOfAChangedFileGivesTheNote) {
  TTempDir root;
  WriteBytes(root / "a.txt", "a\n\nb\n");
  std::error_code noLinks;
  fs::create_hard_link(root / "a.txt", root / "b.txt", noLinks);
  if (noLinks) GTEST_SKIP() << "no hard links here: " << noLinks.message();
  TVantrim tool;
  const TRunResult preview = tool.Run({"/D:" + root.Path(), "/F:*.txt", "--dry-run"});
  Lines lines = Previewed(preview, kEndMayDiffer);
  EXPECT_EQ(LastLines(JoinLines(lines), {"", ""}),
            (Lines{"Total: 2 Files processed", "Total: 2 Files changed"}));
  const TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt"});
  // One file, changed once.
  EXPECT_EQ(LastLines(run.Out, {""}), Lines{"Total: 1 Files changed"});
}

// The run's own side files, met by its scan: an earlier deleted-lines file
// that the fix of its file replaces before the scan comes to it, and a
// backup written into a subfolder (/B:bak/) that the scan lists only later.
// Which the scan meets first is the file system's order, so the expected
// outcome is read from the listing: the note exactly when the run meets what
// it wrote; otherwise the preview's lines are the run's.
TEST(DryRunTest, NoteWhenTheRunWouldMeetItsOwnSideFiles) {
  for (const char* stem : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    for (const bool intoSubfolder : {false, true}) {
      SCOPED_TRACE(std::string(stem) +
                   (intoSubfolder ? ", backup into bak" : ", earlier deleted-lines file"));
      TTempDir root;
      const std::string file = std::string(stem) + ".txt";
      const std::string side = intoSubfolder ? std::string("bak") : std::string(stem) + "_Deleted.txt";
      WriteBytes(root / file, "x\n\ny\n");
      if (intoSubfolder) {
        fs::create_directory(root / side);
      } else {
        WriteBytes(root / side, "\r\n\r\n");
      }
      std::vector<std::string> args = {"/D:" + root.Path(), "/F:*.txt", "/S", "/R"};
      if (intoSubfolder) args.push_back("/B:bak" + Sep());
      bool fileFirst = false;
      for (const auto& entry : fs::directory_iterator(root.Path())) {
        fileFirst = entry.path().filename() == file;
        break;
      }
      if (!fileFirst) {
        ExpectPreviewOfTheRun(root.Path(), args);
        continue;
      }
      TVantrim tool;
      const auto before = Snapshot(root.Path());
      args.push_back("--dry-run");
      const TRunResult preview = tool.Run(args, InFolder(root.Path()));
      (void)Previewed(preview, kEndMayDiffer);
      EXPECT_EQ(Changed(before, Snapshot(root.Path())), std::vector<std::string>());
    }
  }
}

}  // namespace
}  // namespace vantrim::test
