// Counts past 32 bits. The file fix and the folder scan report the record and
// file counters in plain decimal and decide on them exactly: counters started
// just below 2^31 and 2^32 are carried across by a small file, in this
// process. And one file of 2^31 + 1 lines through the built tool, where the
// disk has room for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "U_ProcessAFile.h"
#include "VantrimCmd4.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
namespace C = VantrimCmd4;
namespace F = U_ProcessAFile;
using Lines = std::vector<std::string>;

constexpr std::int64_t k31 = std::int64_t{1} << 31;
constexpr std::int64_t k32 = std::int64_t{1} << 32;

// The run's settings and counters as the tool starts. The log lies beside the
// test program, where the log's own rules place it, and is removed after.
class ProgramCountTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    std::error_code ignored;
    if (!C::LogPath.empty()) fs::remove(C::LogPath, ignored);
  }
  static void Reset() {
    F::RemoveBlankLines = F::DeleteContaining = F::KeepContaining = false;
    F::MatchText.clear();
    F::CaseChange = F::ccNone;
    F::RecordsStart = {};
    C::BackupPrefix.clear();
    C::FilesProcessed = C::FilesChanged = 0;
  }
};

TEST_F(ProgramCountTest, ReportsAndDecidesOnCountsPast32Bits) {
  struct TCountCase {
    bool Upper;  // /Upper, else /C:x
    std::string Input;
    F::TRecordCounters Start;
    std::int64_t FilesBefore;
    Lines Report;  // of the fix and the scan
    std::string Fixed;
    std::optional<std::string> Dropped;
  };
  const std::vector<TCountCase> cases = {
      // 2^32 dropped lines: reported, saved and the file replaced.
      {false,
       "x\nx\n",
       {k32 - 1, 1, 0, k32 - 2},
       k31 - 1,
       {"Fixing a.txt", "    Records in = 4294967297", "    Records out = 1", "    Records changed = 0",
        "Records deleted = 4294967296", "   (Deleted records were saved to \"a_Deleted.txt\")",
        "2147483648 Files processed", "2147483648 Files changed"},
       "",
       "x\r\nx\r\n"},
      // 2^31 changed lines: the file counts as changed and is converted.
      {true,
       "a\n",
       {k31 - 1, k31 - 1, k31 - 1, 0},
       k32,
       {"Fixing a.txt", "    Records in = 2147483648", "    Records out = 2147483648",
        "    Records changed = 2147483648", "Records deleted = 0", "4294967297 Files processed",
        "4294967297 Files changed"},
       "A\r\n",
       std::nullopt},
  };
  C::OpenLog();
  Lines expected;
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(c.Report[1]);
    Reset();
    TTempDir dir;
    WriteBytes(dir / "a.txt", c.Input);
    if (c.Upper) {
      F::CaseChange = F::ccUpper;
    } else {
      F::DeleteContaining = true;
      F::MatchText = "x";
    }
    F::RecordsStart = c.Start;
    C::FilesProcessed = C::FilesChanged = c.FilesBefore;
    EXPECT_TRUE(C::SearchFolder(dir.Path(), "a.txt", false));
    EXPECT_EQ(ReadBytes(dir / "a.txt"), c.Fixed);
    EXPECT_EQ(PathExists(dir / "a_Deleted.txt"), c.Dropped.has_value());
    if (c.Dropped) {
      EXPECT_EQ(ReadBytes(dir / "a_Deleted.txt"), *c.Dropped);
    }
    expected.insert(expected.end(), c.Report.begin(), c.Report.end());
  }
  C::CloseLog();
  // Whatever an earlier run left in the log comes before.
  const Lines logged = SplitLines(ReadBytes(C::LogPath));
  ASSERT_GE(logged.size(), expected.size());
  EXPECT_LINES_EQ(Lines(logged.end() - static_cast<std::ptrdiff_t>(expected.size()), logged.end()), expected);
}

// ---------------------------------------------------------------- 2^31 + 1 lines

constexpr std::uint64_t kHugeLines = (std::uint64_t{1} << 31) + 1;

// A folder for the huge file beside the built tool, so that a run that was
// ended before it could clean up is cleaned up by the next.
class THugeScratch {
 public:
  THugeScratch() : Dir((fs::path(VANTRIM_EXE_PATH).parent_path() / "huge-file-scratch").string()) {
    Remove();
    fs::create_directory(Dir);
  }
  ~THugeScratch() { Remove(); }
  const std::string& Path() const { return Dir; }

 private:
  void Remove() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::string Dir;
};

// True when the file at path is count repetitions of piece.
bool IsRepeated(const std::string& path, const std::string& piece, std::uint64_t count) {
  std::error_code ec;
  if (fs::file_size(path, ec) != piece.size() * count) return false;
  std::string block;
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) block += piece;
  std::ifstream in(path, std::ios::binary);
  std::string got(block.size(), '\0');
  for (std::uint64_t left = piece.size() * count; left > 0;) {
    const std::size_t n = left < got.size() ? static_cast<std::size_t>(left) : got.size();
    if (!in.read(got.data(), static_cast<std::streamsize>(n))) return false;
    if (got.compare(0, n, block, 0, n) != 0) return false;
    left -= n;
  }
  return true;
}

TEST(HugeFileTest, TwoTo31PlusOneBlankLinesAreCountedAndSavedExactly) {
  THugeScratch scratch;
  // The file of LF bytes, then its lines as CR LF in the deleted-lines file,
  // and room to spare for the rest of the machine.
  const std::uint64_t needed = kHugeLines * 3 + (std::uint64_t{2} << 30);
  const std::uint64_t available = fs::space(scratch.Path()).available;
  if (available < needed)
    GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free beside the build, has " << (available >> 20);
  const std::string file = scratch.Path() + Sep() + "huge.txt";
  {
    const std::string block(std::size_t{1} << 20, '\n');
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t left = kHugeLines; left > 0;) {
      const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    ASSERT_TRUE(out.flush()) << "cannot write " << file;
  }
  TVantrim tool;
  TRunResult run = tool.Run({"/F:" + file, "/R"});
  EXPECT_EQ(run.ExitCode, 0);
  const Lines tail = {"Fixing huge.txt",
                      "    Records in = 2147483649",
                      "    Records out = 0",
                      "    Records changed = 0",
                      "Records deleted = 2147483649",
                      "   (Deleted records were saved to \"huge_Deleted.txt\")",
                      "1 Files processed",
                      "1 Files changed",
                      "Total: 1 Files processed",
                      "Total: 1 Files changed"};
  const Lines lines = NormalisedLines(run.Out);
  ASSERT_GE(lines.size(), tail.size()) << run.Out;
  EXPECT_LINES_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_TRUE(IsRepeated(scratch.Path() + Sep() + "huge_Deleted.txt", "\r\n", kHugeLines));
}

}  // namespace
}  // namespace vantrim::test
