// The folder scan's two costs per entry that are the tool's own: the mask test
// of a name (MatchesMask, parsed afresh for every name) on typical and on
// pathological masks, and the listing of a folder (platform::ListFolder) of
// 10,000 entries. VANTRIM_BENCH_DIR sets where the folder is made (default the
// system's temporary folder); it is removed at the end.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mask/file_mask.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Names as a folder of documents, logs and sources holds them.
const std::vector<std::string>& TypicalNames() {
  static const std::vector<std::string> names = [] {
    const char* const stems[] = {"notes", "README",     "report.2024", "data1",
                                 "Data2", "backup_old", "a",           "access-log-2024-06-11",
                                 "main",  "CHANGELOG",  "x_Deleted",   "Copy of notes"};
    const char* const extensions[] = {".txt", ".TXT", ".log", ".csv", ".cpp", "", ".tmp", ".txt.bak"};
    std::vector<std::string> all;
    for (const char* stem : stems)
      for (const char* extension : extensions) all.push_back(std::string(stem) + extension);
    return all;
  }();
  return names;
}

// Every typical name against one mask; counts the matches.
void BM_MatchesMask_Typical(benchmark::State& state, const char* mask) {
  const std::vector<std::string>& names = TypicalNames();
  std::size_t matches = 0;
  for (auto _ : state) {
    for (const std::string& name : names) matches += vantrim::MatchesMask(name, mask);
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

// A long name against a mask that makes the matcher try again and again: many
// skip marks whose element turns up everywhere, and an end that never comes.
void BM_MatchesMask_Pathological(benchmark::State& state, int skipMarks) {
  const std::string name(255, 'a');
  std::string mask;
  for (int i = 0; i < skipMarks; ++i) mask += "*a";
  mask += "b";
  bool matched = false;
  for (auto _ : state) matched = vantrim::MatchesMask(name, mask);
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(std::to_string(mask.size()) + "-byte mask, " + std::to_string(name.size()) + "-byte name");
}

// A mask of sets, each parsed afresh, against a long name it matches.
void BM_MatchesMask_Sets(benchmark::State& state) {
  const std::string name = "access-log-2024-06-11-host07.example.org.txt";
  const std::string mask = "[a-z][a-z][!0-9]*[0-9][0-9][0-9][0-9]-[0-1][0-9]-*.[tT][xX][tT]";
  bool matched = false;
  for (auto _ : state) matched = vantrim::MatchesMask(name, mask);
  if (!matched) state.SkipWithError("the mask should match");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A folder of 10,000 files and 100 subfolders, made once.
class TFolder {
 public:
  static const TFolder& Get() {
    static const TFolder folder;
    return folder;
  }
  std::string Listing() const {
    return Folder.Path().string() + std::string(1, vantrim::platform::kPathDelimiter);
  }
  static constexpr int kFiles = 9900;
  static constexpr int kFolders = 100;

 private:
  TFolder() {
    const fs::path& path = Folder.Path();
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream file(path / ("file" + std::to_string(i) + ".txt"));
      if (!file) throw std::runtime_error("cannot create a file in " + path.string());
    }
    for (int i = 0; i < kFolders; ++i) fs::create_directory(path / ("folder" + std::to_string(i)));
  }

  vantrim::bench::TScratchFolder Folder{"vantrim-scan-bench"};
};

void BM_ListFolder(benchmark::State& state) {
  const TFolder& folder = TFolder::Get();
  std::size_t entries = 0;
  for (auto _ : state) {
    vantrim::platform::TFolder opened = vantrim::platform::OpenFolder(folder.Listing());
    entries = vantrim::platform::ListFolder(opened).size();
  }
  // "." and ".." come with the listing.
  if (entries != TFolder::kFiles + TFolder::kFolders + 2) state.SkipWithError("the listing is not complete");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.counters["entries"] = static_cast<double>(entries);
}

}  // namespace

BENCHMARK_CAPTURE(BM_MatchesMask_Typical, star_dot_txt, "*.txt");
BENCHMARK_CAPTURE(BM_MatchesMask_Typical, star_dot_star, "*.*");
BENCHMARK_CAPTURE(BM_MatchesMask_Typical, data_question_csv, "data?.csv");
BENCHMARK_CAPTURE(BM_MatchesMask_Typical, set_star, "[a-c]*");
BENCHMARK_CAPTURE(BM_MatchesMask_Typical, negated_set_star, "[!0-9]*");
BENCHMARK_CAPTURE(BM_MatchesMask_Typical, exact_name, "notes.txt");
BENCHMARK_CAPTURE(BM_MatchesMask_Pathological, skip_marks_5, 5);
BENCHMARK_CAPTURE(BM_MatchesMask_Pathological, skip_marks_30, 30);
BENCHMARK(BM_MatchesMask_Sets);
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
