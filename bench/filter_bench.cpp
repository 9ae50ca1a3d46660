// Throughput of ProcessAFile on a generated text file, beside grep and cp on the
// same file in the same run. VANTRIM_BENCH_MIB sets the size of the file
// (default 256) and VANTRIM_BENCH_DIR the folder it is made in (default the
// system's temporary folder), so that peak memory can be compared across sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "U_ProcessAFile.h"
#include "bench_support.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace {

namespace F = vantrim::U_ProcessAFile;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A small deterministic generator (xorshift64), the same on every machine.
class TRandom {
 public:
  std::uint64_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }

 private:
  std::uint64_t State = 0x9E3779B97F4A7C15ull;
};

// Appends one line with its line end: about one in ten blank or whitespace-only,
// mostly 10 to 120 bytes of words, one in a hundred 1 to 4 KiB long, some
// indented or with trailing blanks, about one in a hundred holding "needle" in
// some case. Half the lines end in CR LF, the others in LF.
void AppendLine(TRandom& random, std::string& out) {
  static const char* const kWords[] = {
      "the",        "quick",      "brown", "fox",   "jumps",   "over",       "lazy", "dog",
      "Lorem",      "ipsum",      "dolor", "sit",   "amet",    "elit",       "sed",  "tempor",
      "incididunt", "2024-06-11", "12:34", "ERROR", "Warning", "info",       "x=42", "path/to/file.txt",
      "Caf\xe9",    "na\xefve",   "{",     "}",     "return;", "consectetur"};
  static const char* const kNeedles[] = {"needle", "NEEDLE", "Needle", "nEEdle"};
  unsigned kind = random.Below(100);
  if (kind < 5) {
    // empty
  } else if (kind < 10) {
    for (unsigned n = 1 + random.Below(8); n > 0; --n) out += random.Below(3) == 0 ? '\t' : ' ';
  } else {
    if (random.Below(10) < 3) out.append(1 + random.Below(8), random.Below(4) == 0 ? '\t' : ' ');
    std::size_t target = kind == 10 ? 1024 + random.Below(3072) : 10 + random.Below(110);
    std::size_t start = out.size();
    bool needle = random.Below(100) == 0;
    while (out.size() - start < target) {
      if (needle && random.Below(4) == 0) {
        out += kNeedles[random.Below(4)];
        needle = false;
      } else {
        out += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
      }
      out += ' ';
    }
    if (random.Below(5) != 0) out.pop_back();
  }
  out += random.Below(2) == 0 ? "\r\n" : "\n";
}

// The generated input and the files the filter writes, in a folder of their
// own that goes with the object.
class TFiles {
 public:
  static const TFiles& Get() {
    static const TFiles files;
    return files;
  }
  std::string Input() const { return (Folder.Path() / "input.txt").string(); }
  std::string Output() const { return (Folder.Path() / "CPY1.tmp").string(); }
  std::string Deleted() const { return (Folder.Path() / "input_Deleted.txt").string(); }
  std::uint64_t Size() const { return Bytes; }

 private:
  TFiles() {
    const std::uint64_t wanted = EnvNumber("VANTRIM_BENCH_MIB", 256) << 20;
    std::ofstream file(Input(), std::ios::binary | std::ios::trunc);
    TRandom random;
    std::string chunk;
    while (Bytes < wanted) {
      chunk.clear();
      while (chunk.size() < (1u << 20)) AppendLine(random, chunk);
      file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      Bytes += chunk.size();
    }
    if (!file.flush()) throw std::runtime_error("cannot write " + Input());
  }

  vantrim::bench::TScratchFolder Folder{"vantrim-filter-bench"};
  std::uint64_t Bytes = 0;
};

// Peak resident memory of this process so far, in MiB (Linux only, else -1).
double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

void ResetSettings() {
  F::RemoveBlankLines = F::RemoveLeading = F::RemoveTrailing = F::TabsAsSpaces = false;
  F::DeleteContaining = F::KeepContaining = F::MatchCase = false;
  F::MatchText.clear();
  F::CaseChange = F::ccNone;
}

void RemoveBlank() { F::RemoveBlankLines = true; }
void DeleteNeedleMatchCase() {
  F::DeleteContaining = F::MatchCase = true;
  F::MatchText = "needle";
}
void DeleteNeedleIgnoreCase() {
  F::DeleteContaining = true;
  F::MatchText = "needle";
}
void TrimBothUpper() {
  F::RemoveLeading = F::RemoveTrailing = true;
  F::CaseChange = F::ccUpper;
}

// The filter over the whole input into files of its own: the kept lines to
// the output, the dropped ones to the deleted-lines file, made only when a
// line is dropped, as the file fix makes it.
F::TRecordCounters Filter(const TFiles& files) {
  vantrim::TTextLineFile input;
  vantrim::TTextLineFile output;
  vantrim::TTextLineFile deleted;
  input.OpenInput(files.Input());
  output.CreateOutput(files.Output());
  deleted.CreateDeferredOutput([&] {
    return vantrim::platform::OpenFile(files.Deleted(), vantrim::platform::TOpenMode::omCreateWrite);
  });
  F::TRecordCounters counters;
  F::ProcessAFile(input, output, deleted, counters);
  input.CloseFile();
  output.CloseFile();
  deleted.CloseFile();
  return counters;
}

void BM_ProcessAFile(benchmark::State& state, void (*settings)()) {
  const TFiles& files = TFiles::Get();
  ResetSettings();
  settings();
  F::TRecordCounters counters;
  for (auto _ : state) {
    // The tool's output files are new, empty temporary files: cutting last
    // time's output to length 0 instead would make ext4 write it to disk.
    state.PauseTiming();
    std::remove(files.Output().c_str());
    std::remove(files.Deleted().c_str());
    state.ResumeTiming();
    counters = Filter(files);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.Size()));
  state.counters["in"] = static_cast<double>(counters.RecordsIn);
  state.counters["out"] = static_cast<double>(counters.RecordsOut);
  state.counters["changed"] = static_cast<double>(counters.RecordsChanged);
  state.counters["deleted"] = static_cast<double>(counters.RecordsDeleted);
  state.counters["peak_MiB"] = PeakResidentMiB();
}

// An outside program on the same file, through the shell.
void BM_Command(benchmark::State& state, const char* command) {
  const TFiles& files = TFiles::Get();
  std::string line = command;
  line.replace(line.find("{in}"), 4, files.Input());
  line.replace(line.find("{out}"), 5, files.Output());
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.Size()));
}

}  // namespace

#define VANTRIM_BENCH(fn, name, arg) \
  BENCHMARK_CAPTURE(fn, name, arg)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0)

VANTRIM_BENCH(BM_ProcessAFile, R, RemoveBlank);
VANTRIM_BENCH(BM_Command, grep_blank_lines, "LC_ALL=C grep -v '^[[:space:]]*$' '{in}' > '{out}'");
VANTRIM_BENCH(BM_Command, cp, "cp '{in}' '{out}'");
VANTRIM_BENCH(BM_ProcessAFile, C_needle_M, DeleteNeedleMatchCase);
VANTRIM_BENCH(BM_ProcessAFile, C_needle, DeleteNeedleIgnoreCase);
VANTRIM_BENCH(BM_ProcessAFile, L_T_Upper, TrimBothUpper);

BENCHMARK_MAIN();
