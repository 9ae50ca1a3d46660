// Runs with workers end, and end as a run on one thread ends: many short runs,
// each bounded, so that a run in which a thread waits for ever fails here
// instead of stopping the suite; and runs in which the system refuses the
// workers' threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/table_rows.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "support/strace_run.h"
#endif

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;

// A few files in one folder, each with the bytes text. The mask "*.*" selects
// the two with a dot in their names.
const char* const kNames[] = {"x.y", "a.b.c", "noext"};
const std::string kClean = "keep this\r\nline\r\n";
const std::string kToChange = "keep this\r\n\r\nline\r\n";

// Empties folder and lays the files in it afresh, always in the same order, so
// that the folder lists them alike for every run.
void Lay(const std::string& folder, const std::string& text) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  for (const char* name : kNames) WriteBytes(folder + Sep() + name, text);
}

std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  return files;
}

struct TRun {
  TRunResult Result;
  std::map<std::string, std::string> Files;
};

// A run of a fresh copy of the tool over folder from another current folder,
// with VANTRIM_JOBS set to jobs (unset when empty), ended after a minute.
TRun RunOn(const std::string& folder, const std::string& jobs, const std::vector<std::string>& wrapper = {}) {
  TVantrim tool;
  TTempDir elsewhere;
  TChildOptions options;
  options.WorkingDir = elsewhere.Path();
  options.TimeLimitSeconds = 60;
  options.Wrapper = wrapper;
  if (jobs.empty()) {
    options.UnsetEnv = {"VANTRIM_JOBS"};
  } else {
    options.Env = {"VANTRIM_JOBS=" + jobs};
  }
  TRun run{tool.Run({"/D:" + folder, "/F:*.*"}, options), {}};
  run.Files = Contents(folder);
  return run;
}

struct TJobsRow {
  std::string Name;
  std::string Jobs;  // "" leaves VANTRIM_JOBS unset: a worker for each processor
};

void PrintTo(const TJobsRow& row, std::ostream* out) { *out << row.Name; }

class WorkerRunsTest : public ::testing::TestWithParam<TJobsRow> {};

// Under Wine a waiting scheme that could miss a wake-up stopped about one run
// in forty of these for good on a busy machine (one in five on a quiet one),
// the committing thread waiting for a job that its worker had long finished.
TEST_P(WorkerRunsTest, EveryShortRunEndsAsOnOneThread) {
  constexpr int kRuns = 30;  // of each kind of files
  for (const std::string& text : {kClean, kToChange}) {
    SCOPED_TRACE(text == kClean ? "clean files" : "files to change");
    TTempDir dir;
    Lay(dir.Path(), text);
    const TRun one = RunOn(dir.Path(), "1");
    ASSERT_FALSE(one.Result.TimedOut);
    ASSERT_EQ(one.Result.ExitCode, 0);
    const std::vector<std::string> expected = NormalisedLines(one.Result.Out);
    for (int i = 0; i < kRuns; ++i) {
      Lay(dir.Path(), text);
      const TRun many = RunOn(dir.Path(), GetParam().Jobs);
      ASSERT_FALSE(many.Result.TimedOut) << "run " << i + 1 << " did not end within a minute";
      EXPECT_EQ(many.Result.ExitCode, 0) << "run " << i + 1;
      ASSERT_LINES_EQ(NormalisedLines(many.Result.Out), expected) << "run " << i + 1;
      ASSERT_TRUE(many.Files == one.Files) << "run " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, WorkerRunsTest,
                         ::testing::Values(TJobsRow{"Two", "2"}, TJobsRow{"Fifteen", "15"},
                                           TJobsRow{"OnePerProcessor", ""}),
                         RowName<TJobsRow>);

#ifndef _WIN32
// The system may refuse a thread (a limit of processes, no memory for its
// stack): a run whose workers the system refuses, all of them or all but the
// first, ends as a run on one thread, with every file fixed.
TEST(StraceThreadRefusalTest, RunWithRefusedWorkersEndsAsOnOneThread) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir, logs;
  Lay(dir.Path(), kToChange);
  const TRun one = RunOn(dir.Path(), "1");
  ASSERT_EQ(one.Result.ExitCode, 0);
  for (const std::string when : {"1+", "2+"}) {
    SCOPED_TRACE("threads refused from the start of thread " + when);
    Lay(dir.Path(), kToChange);
    const TRun refused = RunOn(
        dir.Path(), "4",
        RecordCalls(logs / "calls", "clone,clone3", {"-e", "inject=clone,clone3:error=EAGAIN:when=" + when}));
    ASSERT_FALSE(refused.Result.TimedOut);
    EXPECT_EQ(refused.Result.ExitCode, 0) << refused.Result.Err;
    EXPECT_LINES_EQ(NormalisedLines(refused.Result.Out), NormalisedLines(one.Result.Out));
    EXPECT_TRUE(refused.Files == one.Files);
    // The tool did ask for threads and was refused (a sanitizer's runtime
    // may ask for one of its own too).
    std::size_t refusals = 0;
    for (const TTracedCall& call : RecordedCalls(logs / "calls"))
      refusals += call.Line.find("EAGAIN") != std::string::npos ? 1 : 0;
    EXPECT_GE(refusals, 1u);
  }
}
#endif

}  // namespace
}  // namespace vantrim::test
