// What a power cut may leave depends on the order in which the tool's writes
// reach the disk: a copy must be stored before anything that depends on it is
// removed, and the rewrite mark before the file it guards is written over.
// The order of the calls is watched under strace.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/fault_support.h"
#include "support/strace_run.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using TCalls = std::vector<TTracedCall>;

// Whether call is made on the open file path (its first argument, which
// strace -y shows as "fd</path>").
bool On(const TTracedCall& call, const std::string& path) {
  const std::size_t open = call.Line.find('(');
  const std::size_t at = call.Line.find_first_not_of("0123456789", open + 1);
  return open != std::string::npos && at != std::string::npos &&
         call.Line.compare(at, path.size() + 2, "<" + path + ">") == 0;
}

// The first call at or after from that names matches, or end.
TCalls::const_iterator Find(const TCalls& calls, TCalls::const_iterator from,
                            const std::function<bool(const TTracedCall&)>& matches) {
  return std::find_if(from, calls.end(), matches);
}

TCalls::const_iterator Last(const TCalls& calls, const std::function<bool(const TTracedCall&)>& matches) {
  auto found = std::find_if(calls.rbegin(), calls.rend(), matches);
  return found == calls.rend() ? calls.end() : std::prev(found.base());
}

const std::string kCalls =
    "write,pwrite64,copy_file_range,fsync,fdatasync,fsetxattr,fremovexattr,rename,renameat,renameat2,unlink,"
    "unlinkat";
// The copy made block by block, so that every write into a file is seen.
const std::vector<std::string> kNoKernelCopy = {"-e", "inject=copy_file_range:error=ENOSYS"};
const std::string kText = "keep\n\n  \nkeep too\n";

// A file of two names is rewritten in place: its mark (the name of the
// temporary file holding the result) is stored, with the temporary file's
// own record, before the first byte of the file is written over, and the
// rewritten file is stored before its mark goes. Else, after a power cut in
// the middle, the file is part new with no mark to finish it by.
TEST(PowerCutStraceTest, RewriteInPlaceStoresTheMarkFirstAndTheFileBeforeTheMarkGoes) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir;
  TTempDir logs;
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  fs::create_hard_link(file, dir / "second name");
  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=1"};
  options.Wrapper = RecordCalls(logs / "calls", kCalls, kNoKernelCopy);
  ASSERT_EQ(tool.Run({"/F:" + file, "/R"}, options).ExitCode, 0);
  ASSERT_EQ(ReadBytes(file), "keep\r\nkeep too\r\n");
  const TCalls calls = RecordedCalls(logs / "calls");

  const auto marked = Find(calls, calls.begin(), [&](const TTracedCall& call) {
    return call.Name == "fsetxattr" && On(call, file) &&
           call.Line.find("user.vantrim.rewrite") != std::string::npos;
  });
  ASSERT_NE(marked, calls.end()) << "the file was not marked: no rewrite in place";
  const auto firstWrite = Find(calls, marked, [&](const TTracedCall& call) {
    return (call.Name == "write" || call.Name == "pwrite64") && On(call, file);
  });
  ASSERT_NE(firstWrite, calls.end());
  const auto stored =
      Find(calls, marked, [&](const TTracedCall& call) { return call.Name == "fsync" && On(call, file); });
  EXPECT_LT(stored - calls.begin(), firstWrite - calls.begin())
      << "the mark was not stored before the file was written over";
  const auto tempStored = Find(calls, calls.begin(), [&](const TTracedCall& call) {
    return call.Name == "fsync" &&
           call.Line.find(std::string("/").append(platform::kTempPrefix)) != std::string::npos;
  });
  EXPECT_LT(tempStored - calls.begin(), firstWrite - calls.begin())
      << "the temporary file's record was not stored first";

  const auto lastWrite = Last(calls, [&](const TTracedCall& call) {
    return (call.Name == "write" || call.Name == "pwrite64") && On(call, file);
  });
  const auto unmarked = Find(calls, lastWrite, [&](const TTracedCall& call) {
    return call.Name == "fremovexattr" && On(call, file);
  });
  ASSERT_NE(unmarked, calls.end()) << "the mark was not removed";
  const auto flushed = Find(
      calls, lastWrite, [&](const TTracedCall& call) { return call.Name == "fdatasync" && On(call, file); });
  EXPECT_LT(flushed - calls.begin(), unmarked - calls.begin())
      << "the mark went before the rewritten file was stored";
}

// A backup on another file system is a copy of the original, which goes once
// the copy is in place: the copy is stored before it takes the backup's name
// and before the original is removed.
TEST(PowerCutStraceTest, CopiedBackupIsStoredBeforeTheOriginalGoes) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir;
  TTempDir logs;
  fs::create_directory(dir / "bak");
  TTmpfs other(dir / "bak", std::uint64_t{16} << 20);
  if (!other.IsMounted()) GTEST_SKIP() << "a second file system for the backup needs root to mount a tmpfs";
  const std::string file = dir / "a.txt";
  WriteBytes(file, kText);
  TVantrim tool;
  TChildOptions options;
  options.Env = {"VANTRIM_JOBS=1"};
  options.Wrapper = RecordCalls(logs / "calls", kCalls, kNoKernelCopy);
  ASSERT_EQ(tool.Run({"/F:" + file, "/R", "/B:bak/"}, options).ExitCode, 0);
  ASSERT_EQ(ReadBytes(dir / "bak" + "/a.txt"), kText);
  const TCalls calls = RecordedCalls(logs / "calls");

  const std::string backupFolder = dir / "bak" + "/";
  const auto lastCopyWrite = Last(calls, [&](const TTracedCall& call) {
    return (call.Name == "write" || call.Name == "pwrite64") &&
           call.Line.find(("<" + backupFolder).append(platform::kTempPrefix)) != std::string::npos;
  });
  ASSERT_NE(lastCopyWrite, calls.end()) << "the backup was not copied";
  const auto named = Find(calls, lastCopyWrite, [&](const TTracedCall& call) {
    return call.Name.rfind("rename", 0) == 0 && call.Line.find("\"a.txt\"") != std::string::npos;
  });
  ASSERT_NE(named, calls.end());
  const auto removed = Find(calls, named, [&](const TTracedCall& call) {
    return call.Name.rfind("unlink", 0) == 0 && call.Line.find(platform::kTempPrefix) != std::string::npos;
  });
  ASSERT_NE(removed, calls.end()) << "the displaced original was not removed";
  const auto stored = Find(calls, lastCopyWrite, [&](const TTracedCall& call) {
    return call.Name == "fdatasync" &&
           call.Line.find(("<" + backupFolder).append(platform::kTempPrefix)) != std::string::npos;
  });
  EXPECT_LT(stored - calls.begin(), named - calls.begin())
      << "the copy took the backup's name before it was stored";
}

}  // namespace
}  // namespace vantrim::test
#endif
