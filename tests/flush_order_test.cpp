// The new files of a fix reach the disk before they are put in place: after a
// power cut a file is its original or its complete result, and the lines it
// lost are in its deleted-lines file. Watched through strace, on one thread
// and with workers, where the committing thread stores a batch at once.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/strace_run.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNotEnded = static_cast<std::size_t>(-1);

// One call of a traced run of several threads: the lines of the log at which
// it began and ended (a call that waits is written as begun, and its end
// later, as resumed), and the path it worked on: the file of its descriptor,
// or for a rename the folder and name it renamed from.
struct TCallSpan {
  std::string Name;
  std::string Path;
  std::size_t Begun = 0;
  std::size_t Ended = kNotEnded;
  std::string Line;
};

// The text between the first open and the next close at or after from.
std::string Between(const std::string& line, char open, char close, std::size_t from = 0) {
  const std::size_t at = line.find(open, from);
  if (at == std::string::npos) return {};
  const std::size_t end = line.find(close, at + 1);
  return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

std::vector<TCallSpan> CallSpans(const std::string& log) {
  std::vector<TCallSpan> calls;
  std::map<std::string, std::size_t> waiting;  // process -> its begun call
  std::ifstream in(log);
  std::size_t index = 0;
  for (std::string line; std::getline(in, line); ++index) {
    const std::string process = line.substr(0, line.find(' '));
    const std::size_t at = line.find_first_not_of(' ', process.size());
    if (at == std::string::npos) continue;
    if (line.compare(at, 5, "<... ") == 0) {
      if (const auto begun = waiting.find(process); begun != waiting.end()) {
        calls[begun->second].Ended = index;
        calls[begun->second].Line += line;  // with its result
        waiting.erase(begun);
      }
      continue;
    }
    const std::size_t open = line.find('(', at);
    if (open == std::string::npos) continue;
    TCallSpan call{line.substr(at, open - at), Between(line, '<', '>', open), index, index, line};
    // A copy between files names the file it writes second.
    if (call.Name == "copy_file_range" || call.Name == "sendfile")
      call.Path = Between(line, '<', '>', line.find('>', open));
    if (call.Name.rfind("rename", 0) == 0) call.Path.append(1, '/').append(Between(line, '"', '"', open));
    if (line.ends_with("<unfinished ...>")) {
      call.Ended = kNotEnded;
      waiting[process] = calls.size();
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

struct TFlushCase {
  std::string Name;
  std::string Jobs;
  // Each file has a second name, so it is rewritten in place, and its backup
  // is a copy.
  bool TwoNames = false;
};

void PrintTo(const TFlushCase& c, std::ostream* os) { *os << c.Name; }

// A result this long has its writeback started while it is written.
constexpr std::size_t kLongResult = 8 << 20;

// The value a call returned, or -1.
long long Returned(const std::string& line) {
  const std::size_t at = line.rfind(" = ");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 3);
}

class StraceFlushOrderTest : public ::testing::TestWithParam<TFlushCase> {};

// Every new file that a rename puts in place (a deleted-lines file, the
// result exchanged with the file, a backup copy) was flushed after its last write had ended
// and before the rename began: by an fdatasync of its own or by a syncfs. A
// long result's writeback was started while it was written, before its last
// write, so that the flush has only its tail to wait for.
TEST_P(StraceFlushOrderTest, NewFilesAreFlushedBeforeTheyArePutInPlace) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir;
  TTempDir logs;
  int changed = 0;
  for (int folder = 0; folder < 3; ++folder) {
    const std::string sub = dir / std::string("d").append(std::to_string(folder));
    fs::create_directory(sub);
    WriteBytes(sub + "/clean.txt", "kept\r\n");
    for (int i = 0; i < 4; ++i, ++changed) WriteBytes(sub + "/f" + std::to_string(i) + ".txt", "a\n\nb\n");
    // Written in several blocks.
    WriteBytes(sub + "/long.txt", std::string(3 << 20, 'z') + "\n\n");
    ++changed;
    if (folder == 0) {
      // Long enough for its writeback to begin while it is written.
      std::string lines = "\n";
      while (lines.size() < kLongResult + (2 << 20)) lines.append(std::string(999, 'y')).append("\n");
      WriteBytes(sub + "/big.txt", lines);
      ++changed;
    }
    if (GetParam().TwoNames)
      for (const auto& entry : fs::directory_iterator(sub))
        if (entry.path().filename() != "clean.txt") fs::create_hard_link(entry.path(), entry.path().string() + ".2");
  }
  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=" + GetParam().Jobs};
  options.Wrapper = RecordCalls(
      logs / "calls",
      "write,pwrite64,writev,copy_file_range,sendfile,fdatasync,fsync,syncfs,sync_file_range,rename,"
      "renameat,renameat2");
  std::vector<std::string> args = {"/D:" + dir.Path(), "/F:*.txt", "/S", "/R"};
  if (GetParam().TwoNames) args.push_back("/B");
  ASSERT_EQ(tool.Run(args, options).ExitCode, 0);

  const std::vector<TCallSpan> calls = CallSpans(logs / "calls");
  std::map<std::string, std::size_t> lastWrite;  // path -> the line its last write ended at
  // Of the files written with write, as the filter writes its results: how
  // many bytes, and how many were written when the first start of writeback
  // on the file ended.
  std::map<std::string, long long> writtenBytes, writtenAtStart;
  int checked = 0;
  for (const TCallSpan& call : calls) {
    if (call.Name.rfind("write", 0) == 0 || call.Name == "pwrite64" || call.Name == "copy_file_range" ||
        call.Name == "sendfile") {
      if (call.Path.rfind(dir.Path(), 0) == 0) lastWrite[call.Path] = call.Ended;
      if (call.Name == "write") writtenBytes[call.Path] += Returned(call.Line);
      continue;
    }
    if (call.Name == "sync_file_range") {
      EXPECT_EQ(Returned(call.Line), 0) << call.Line;
      writtenAtStart.try_emplace(call.Path, writtenBytes[call.Path]);
      continue;
    }
    if (call.Name.rfind("rename", 0) != 0) continue;
    const auto written = lastWrite.find(call.Path);
    if (written == lastWrite.end()) continue;
    ASSERT_NE(written->second, kNotEnded) << "renamed while being written: " << call.Line;
    bool flushed = false;
    for (const TCallSpan& flush : calls) {
      const bool covers = flush.Name == "syncfs" ? flush.Path.rfind(dir.Path(), 0) == 0
                                                  : (flush.Name == "fdatasync" || flush.Name == "fsync") &&
                                                        flush.Path == call.Path;
      flushed = flushed || (covers && flush.Begun > written->second && flush.Ended < call.Begun &&
                            flush.Line.find(" = 0") != std::string::npos);
    }
    EXPECT_TRUE(flushed) << "put in place unflushed: " << call.Line;
    ++checked;
  }
  // The deleted-lines file of each changed file, and its result or its
  // backup copy.
  EXPECT_EQ(checked, 2 * changed);
  int longResults = 0;
  for (const auto& [path, bytes] : writtenBytes) {
    if (path.rfind(dir.Path(), 0) != 0 || bytes < static_cast<long long>(kLongResult)) continue;
    ++longResults;
    EXPECT_GT(writtenAtStart[path], 0) << "no writeback started while it was written: " << path;
    EXPECT_LT(writtenAtStart[path], bytes) << "its writeback began only after its last write: " << path;
  }
  EXPECT_EQ(longResults, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, StraceFlushOrderTest,
                         ::testing::Values(TFlushCase{"OneThread", "1"}, TFlushCase{"Workers", "8"},
                                           TFlushCase{"RewrittenInPlaceWithBackup", "8", true}),
                         RowName<TFlushCase>);

}  // namespace
}  // namespace vantrim::test
#endif
