// Input that is hard on the tool, end to end through the built tool: names
// with every byte the platform allows, paths at the platform's limit, deep and
// wide trees, a line of 256 MiB, NUL and random bytes, and the end-of-data mark
// at every position. Nothing crashes, the messages are exact, nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"
#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines a fix reports, without the "Backed up" line.
// The lines of a fix; a fix that drops lines but fails before its
// deleted-lines file is in place (deletedName "") does not say it saved them.
Lines Report(const std::string& name, int in, int out, int changed, const std::string& deletedName = "") {
  Lines lines = {
      "Fixing " + name, "    Records in = " + std::to_string(in), "    Records out = " + std::to_string(out),
      "    Records changed = " + std::to_string(changed), "Records deleted = " + std::to_string(in - out)};
  if (in > out && !deletedName.empty()) lines.push_back("   (Deleted records were saved to \"" + deletedName + "\")");
  return lines;
}

// True when output holds lines, one after the other, exactly once.
bool HoldsOnce(const std::string& output, const Lines& lines) {
  const std::string block = "\r\n" + JoinLines(lines);
  const std::size_t at = output.find(block);
  return at != std::string::npos && output.find(block, at + 1) == std::string::npos;
}

// A name as the tool's lines show it: a byte below 32 and the byte 127 as "?".
std::string Shown(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return name;
}

Lines RunTotals(int processed, int changed) {
  return {"Total: " + std::to_string(processed) + " Files processed",
          "Total: " + std::to_string(changed) + " Files changed"};
}

Lines LastLines(const std::string& output, std::size_t n) {
  const Lines lines = SplitLines(output);
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

// How many temporary files a fix left in folder.
std::size_t TempFileCount(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".tmp";
  return count;
}

// ---------------------------------------------------------------- names

#ifndef _WIN32
// The bytes from to to, but the delimiter.
std::string Bytes(int from, int to) {
  std::string bytes;
  for (int b = from; b <= to; ++b)
    if (b != '/') bytes += static_cast<char>(b);
  return bytes;
}
#endif

// Every name ends in .txt, so the deleted-lines file is the name with
// "_Deleted" before it.
std::vector<std::string> AwkwardNames() {
  std::vector<std::string> names = {
      " leading blank.txt", "a  b   c.txt", "-R.txt",   "--help.txt",          "[.txt",
      "[!a-].txt",          "]!-^.txt",     "it's.txt", "#%&()+,;=@{}~`$.txt", "x.y.z.txt",
      "UPPER.TXT.txt",
  };
#ifndef _WIN32
  // Everything but NUL and the delimiter: control bytes (CR, LF, TAB and 26
  // among them, which the lines show as "?"), quotes, the mask characters, backslash and colon, bytes 128 to
  // 255, and blanks and dots at the end of the stem.
  names.insert(names.end(),
               {Bytes(1, 31) + ".txt", Bytes(32, 127) + ".txt", Bytes(128, 255) + ".txt", "*.txt", "?.txt",
                "\"quoted\".txt", "trailing blank .txt", "dot..txt", "a\r\nb.txt"});
#endif
  return names;
}

TEST(BadNameTest, EveryByteTheFileSystemAllowsInFileAndFolderNames) {
  TTempDir root;
  const std::vector<std::string> names = AwkwardNames();
  // The same names again as folders, each holding one file.
  std::vector<std::string> folders;
  for (const std::string& name : names) folders.push_back(name.substr(0, name.size() - 4) + " folder");
  std::vector<std::pair<std::string, std::string>> files;  // (listing folder, name)
  for (const std::string& name : names) files.emplace_back(root.Path() + Sep(), name);
  for (const std::string& folder : folders) {
    fs::create_directory(root / folder);
    files.emplace_back(root / folder + Sep(), "in.txt");
  }
  // Passed over, whatever else the name holds.
  WriteBytes(root / ".hidden [x].txt", "\r\n");
  for (const auto& [folder, name] : files) WriteBytes(folder + name, "kept\r\n\r\n");

  TVantrim tool;
  TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt", "/S", "/R", "/B"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Log, run.Out);
  const int count = static_cast<int>(files.size());
  EXPECT_LINES_EQ(LastLines(run.Out, 2), RunTotals(count, count));
  for (const auto& [folder, name] : files) {
    const std::string stem = name.substr(0, name.size() - 4);
    Lines report = Report(Shown(name), 2, 1, 0, Shown(stem) + "_Deleted.txt");
    report.push_back("    Backed up \"" + Shown(folder + name) + "\" to \"" +
                     Shown(folder + "Copy of " + name) + "\"");
    EXPECT_TRUE(HoldsOnce(run.Out, report)) << folder + name;
    EXPECT_EQ(ReadBytes(folder + name), "kept\r\n") << folder + name;
    EXPECT_EQ(ReadBytes(folder + stem + "_Deleted.txt"), "\r\n") << folder + name;
    EXPECT_EQ(ReadBytes(folder + "Copy of " + name), "kept\r\n\r\n") << folder + name;
  }
  EXPECT_EQ(ReadBytes(root / ".hidden [x].txt"), "\r\n");
}

// A backup prefix that leads back to the file itself ("./" or "sub/../"): the
// backup would be the file. It is refused before anything is put in place:
// the file keeps its bytes and no deleted-lines file is made.
TEST(BadNameTest, BackupPrefixThatNamesTheFileItself) {
  TTempDir dir;
  fs::create_directory(dir / "sub");
  const std::string file = dir / "a.txt";
  for (const std::string& prefix : {"." + Sep(), "sub" + Sep() + ".." + Sep()}) {
    SCOPED_TRACE(prefix);
    WriteBytes(file, "a\r\n\r\n");
    TVantrim tool;
    TRunResult run = tool.Run({"/F:" + file, "/R", "/B:" + prefix});
    Lines expected = Report("a.txt", 2, 1, 0);
    expected.push_back("Program terminated due to an exception");
    const Lines totals = RunTotals(1, 1);
    expected.insert(expected.end(), totals.begin(), totals.end());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_LINES_EQ(LastLines(run.Out, expected.size()), expected);
    EXPECT_EQ(ReadBytes(file), "a\r\n\r\n");
    EXPECT_FALSE(PathExists(dir / "a_Deleted.txt"));
    EXPECT_EQ(TempFileCount(dir.Path()), 0u);
  }
}

// ---------------------------------------------------------------- line contents

// What /R makes of a file by the rules of lines: a line ends at LF, a CR in it
// is dropped, the data ends at the first 26; lines of bytes up to 32 only are
// dropped. A file that loses a line is rewritten, with the bytes from the mark
// on carried over; any other file stays as it is.
struct TFiltered {
  std::string Result, Dropped;
  int In = 0, Out = 0;
};

TFiltered ByTheLineRules(const std::string& bytes) {
  TFiltered f;
  const std::size_t mark = bytes.find('\x1A');
  const std::string data = bytes.substr(0, mark);
  std::string kept;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t lf = std::min(data.find('\n', start), data.size());
    std::string line = data.substr(start, lf - start);
    std::erase(line, '\r');
    start = lf + 1;
    ++f.In;
    const bool blank =
        std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
    (blank ? f.Dropped : kept) += line + "\r\n";
    if (!blank) ++f.Out;
  }
  f.Result = f.In == f.Out ? bytes : kept + (mark == std::string::npos ? "" : bytes.substr(mark));
  return f;
}

std::string RandomBytes(std::size_t size, unsigned seed, bool withoutMark) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() & 0xFF);
    if (withoutMark && c == '\x1A') c = 'z';
  }
  return bytes;
}

TEST(BadContentTest, NulAndRandomBytes) {
  std::string nulLines;
  for (int i = 0; i < 1000; ++i) nulLines += std::string(100, '\0') + "\n";
  nulLines += std::string("kept\0line\r\n", 11);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zeros.bin", std::string(1 << 20, '\0')},
      {"zero-lines.bin", nulLines},
      {"random.bin", RandomBytes(1 << 20, 7, true)},
      {"random-with-marks.bin", RandomBytes(1 << 16, 11, false)},
  };
  TTempDir dir;
  for (const auto& [name, bytes] : cases) WriteBytes(dir / name, bytes);
  TVantrim tool;
  TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.bin", "/R"});
  EXPECT_EQ(run.ExitCode, 0);
  int changed = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const TFiltered expected = ByTheLineRules(bytes);
    const std::string deletedName = name.substr(0, name.size() - 4) + "_Deleted.bin";
    EXPECT_TRUE(HoldsOnce(run.Out, Report(name, expected.In, expected.Out, 0, deletedName)));
    EXPECT_TRUE(ReadBytes(dir / name) == expected.Result);
    if (expected.In > expected.Out) {
      ++changed;
      EXPECT_TRUE(ReadBytes(dir / deletedName) == expected.Dropped);
    }
  }
  EXPECT_GT(changed, 2);  // the rows are made so that lines are dropped
  EXPECT_LINES_EQ(LastLines(run.Out, 2), RunTotals(static_cast<int>(cases.size()), changed));
}

// The end-of-data mark put at every position of one small file, with /R /T.
TEST(BadContentTest, EndMarkAtEveryPosition) {
  const std::string text = "x \r\n\r\ny";
  struct TRow {
    int In, Out, Changed;
    std::string Result, Dropped;  // Result empty: the file is left as it was
  };
  const TRow rows[] = {
      {0, 0, 0, "", ""},                    // the mark first: no line
      {1, 1, 0, "", ""},                    // x, unchanged
      {1, 1, 1, "x\r\n\x1A\r\n\r\ny", ""},  // "x " trimmed, the rest carried over
      {1, 1, 1, "x\r\n\x1A\n\r\ny", ""},    // the CR before the mark dropped
      {1, 1, 1, "x\r\n\x1A\r\ny", ""},      //
      {2, 1, 1, "x\r\n\x1A\ny", "\r\n"},    // a lone CR makes an empty line
      {2, 1, 1, "x\r\n\x1Ay", "\r\n"},      //
      {3, 2, 1, "x\r\ny\r\n\x1A", "\r\n"},  // the mark last
      {3, 2, 1, "x\r\ny\r\n", "\r\n"},      // no mark at all
  };
  TTempDir dir;
  // Appended piece by piece: g++ 12 warns wrongly about a short literal put before a string.
  auto nameOf = [](std::size_t row, const char* tail = ".txt") {
    std::string name(1, 'p');
    return name.append(std::to_string(row)).append(tail);
  };
  auto original = [&](std::size_t row) {
    return row < text.size() + 1 ? std::string(text).insert(row, 1, '\x1A') : text;
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) WriteBytes(dir / nameOf(row), original(row));
  TVantrim tool;
  TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:p*.txt", "/R", "/T"});
  EXPECT_EQ(run.ExitCode, 0);
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    const TRow& r = rows[row];
    SCOPED_TRACE("mark at " + std::to_string(row));
    const std::string deletedName = nameOf(row, "_Deleted.txt");
    EXPECT_TRUE(HoldsOnce(run.Out, Report(nameOf(row), r.In, r.Out, r.Changed, deletedName)));
    EXPECT_EQ(ReadBytes(dir / nameOf(row)), r.Result.empty() ? original(row) : r.Result);
    EXPECT_EQ(PathExists(dir / deletedName), !r.Dropped.empty());
    if (!r.Dropped.empty()) {
      EXPECT_EQ(ReadBytes(dir / deletedName), r.Dropped);
    }
  }
}

// One line of 256 MiB with a blank at each end, then a short line: trimmed,
// and read and written in pieces by the test so that its own memory stays low.
TEST(BadContentTest, LineOf256MiB) {
  constexpr std::size_t kLine = std::size_t{256} << 20;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  TTempDir dir;
  const std::string file = dir / "long.txt";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(kChunk, 'x');
    out << ' ';
    for (std::size_t left = kLine - 2; left > 0; left -= std::min(left, kChunk))
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, kChunk)));
    out << " \r\nend\r\n";
    ASSERT_TRUE(out.good());
  }
  TVantrim tool;
  TRunResult run = tool.Run({"/F:" + file, "/L", "/T"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_TRUE(HoldsOnce(run.Out, Report("long.txt", 2, 2, 1)));
  ASSERT_EQ(fs::file_size(file), kLine - 2 + 7);
  std::ifstream in(file, std::ios::binary);
  std::string chunk(kChunk, '\0');
  bool allX = true;
  for (std::size_t left = kLine - 2; left > 0 && allX; left -= std::min(left, kChunk)) {
    const std::size_t n = std::min(left, kChunk);
    in.read(chunk.data(), static_cast<std::streamsize>(n));
    allX = in.good() && std::string_view(chunk.data(), n).find_first_not_of('x') == std::string_view::npos;
  }
  EXPECT_TRUE(allX) << "the long line came back changed";
  std::string end(7, '\0');
  in.read(end.data(), 7);
  EXPECT_EQ(end, "\r\nend\r\n");
}

#ifndef _WIN32
// ---------------------------------------------------------------- deep, wide and long

// 200 folders, one inside the other, each with a file: 200 listings open at
// once, the count lines innermost first.
TEST(BadTreeTest, TwoHundredFoldersDeep) {
  constexpr int kDepth = 200;
  TTempDir root;
  std::string folder = root.Path();
  for (int level = 0; level < kDepth; ++level) {
    folder += "/d";
    fs::create_directory(folder);
    WriteBytes(folder + "/f.txt", "f\r\n\r\n");
  }
  TVantrim tool;
  TRunResult run = tool.Run({"/D:" + root.Path(), "/F:*.txt", "/S"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  // Each folder lists the same two names, so in the same order: its file is
  // fixed before or after the folders below it, at every level alike.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(root / "d")) listed.push_back(entry.path().filename());
  const bool fileFirst = listed.front() == "f.txt";
  const Lines fix = Report("f.txt", 2, 1, 0, "f_Deleted.txt");
  Lines expected;
  auto add = [&](const Lines& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  auto counts = [&](int done) {
    add({std::to_string(done) + " Files processed", std::to_string(done) + " Files changed"});
  };
  if (fileFirst) {
    // Every file on the way down, then the count lines of the 200 levels and the start folder.
    for (int level = 1; level <= kDepth; ++level) add(fix);
    for (int level = kDepth; level >= 0; --level) counts(kDepth);
  } else {
    // Every file on the way back up, innermost first.
    for (int level = kDepth; level >= 1; --level) {
      add(fix);
      counts(kDepth - level + 1);
    }
    counts(kDepth);
  }
  const Lines totals = RunTotals(kDepth, kDepth);
  expected.insert(expected.end(), totals.begin(), totals.end());
  EXPECT_LINES_EQ(LastLines(run.Out, expected.size()), expected);
  folder = root.Path();
  for (int level = 0; level < kDepth; ++level) {
    folder += "/d";
    ASSERT_EQ(ReadBytes(folder + "/f.txt"), "f\r\n") << "level " << level + 1;
  }
}

// One folder of 100,000 entries, one in a hundred of them a text file to fix.
// The listing is read to its end first, so none of the 2,000 files the run
// makes (deleted-lines files and backups match the mask) is met by it. The
// other entries are hard links to empty files, on a disk of the test's own
// where it can mount one: made and removed far faster than files. No file
// gets more than a thousand names, well within every file system's limit of
// links (ext4 allows 65,000).
TEST(BadTreeTest, FolderOfHundredThousandEntries) {
  constexpr int kEntries = 100000;
  constexpr int kEvery = 100;
  constexpr int kNamesPerFile = 1000;
  TTempDir dir;
  TTmpfs disk(dir.Path(), std::uint64_t{64} << 20);
  std::string empty;
  for (int i = 0; i < kEntries; ++i) {
    const std::string stem = dir / std::to_string(100000 + i);
    if (i % kEvery == 0) {
      WriteBytes(stem + ".txt", "t\r\n\r\n");
    } else if (i % kNamesPerFile == 1) {
      empty = stem + ".dat";
      WriteBytes(empty, "");
    } else {
      fs::create_hard_link(empty, stem + ".dat");
    }
  }
  TVantrim tool;
  TRunResult run = tool.Run({"/D:" + dir.Path(), "/F:*.txt", "/B"});
  EXPECT_EQ(run.ExitCode, 0);
  constexpr int kFixed = kEntries / kEvery;
  const Lines tail = {std::to_string(kFixed) + " Files processed", std::to_string(kFixed) + " Files changed",
                      RunTotals(kFixed, kFixed)[0], RunTotals(kFixed, kFixed)[1]};
  EXPECT_LINES_EQ(LastLines(run.Out, 4), tail);
  for (int i = 0; i < kEntries; i += kEvery) {
    const std::string stem = dir / std::to_string(100000 + i);
    ASSERT_EQ(ReadBytes(stem + ".txt"), "t\r\n") << stem;
    ASSERT_EQ(ReadBytes(stem + "_Deleted.txt"), "\r\n") << stem;
  }
}

// A folder path of exactly length bytes below base, made of names of at most
// 255 bytes.
std::string FolderOfLength(const std::string& base, std::size_t length) {
  std::string folder = base;
  while (folder.size() < length) {
    const std::size_t part = std::min<std::size_t>(200, length - folder.size() - 1);
    folder += '/';
    folder.append(std::max<std::size_t>(part, 1), 'd');
  }
  fs::create_directories(folder);
  return folder;
}

// Paths at and past the system's limit of 4,095 bytes work, since every name is
// looked up in its open folder; a name past 255 bytes fails at the step that
// forms it, as a failed step does, with nothing lost and no new file left.
TEST(BadPathTest, PathsAndNamesAtTheSystemsLimits) {
  constexpr std::size_t kMaxPath = 4095;
  constexpr std::size_t kMaxName = 255;
  enum class TFails { tfNothing, tfFilter, tfBackup };
  struct TRow {
    const char* What;
    std::size_t FolderLength;  // 0: a short folder
    std::size_t NameLength;    // the name: x's, then ".txt"
    std::string Backup;        // the /B parameter
    TFails Fails;
  };
  // The file is folder/x.txt: 6 bytes after the folder. "Copy of " and
  // "_Deleted" both add 8 to the file's path; the temporary path adds 8 to 11
  // to the folder's.
  constexpr std::size_t kFolderAtLimit = kMaxPath - 8 - 6;
  const TRow rows[] = {
      {"every path at the limit", kFolderAtLimit, 5, "/B", TFails::tfNothing},
      {"backup path one past", kFolderAtLimit, 5, "/B:Copy of  ", TFails::tfNothing},
      {"deleted-lines path one past", kFolderAtLimit + 1, 5, "/B", TFails::tfNothing},
      {"temporary path past the limit", kMaxPath - 8, 5, "/B", TFails::tfNothing},
      {"backup name one past", 0, kMaxName - 8, "/B:Copy of  ", TFails::tfBackup},
      {"every name at the limit", 0, kMaxName - 8, "/B", TFails::tfNothing},
      {"deleted-lines name one past", 0, kMaxName - 7, "/B", TFails::tfFilter},
      {"name at the limit", 0, kMaxName, "/B", TFails::tfFilter},
  };
  const std::string text = "a\r\n\r\n";
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TTempDir base;
    const std::string folder = row.FolderLength ? FolderOfLength(base.Path(), row.FolderLength) : base.Path();
    const std::string name = std::string(row.NameLength - 4, 'x') + ".txt";
    const std::string file = folder + "/" + name;
    WriteBytes(file, text);
    TVantrim tool;
    TRunResult run = tool.Run({"/D:" + folder, "/F:*.txt", row.Backup});
    const std::string deletedName = name.substr(0, name.size() - 4) + "_Deleted.txt";
    const std::string prefix = row.Backup.size() > 3 ? row.Backup.substr(3) : "Copy of ";
    // A backup name that cannot be is refused before the dropped lines are put
    // in place.
    Lines expected = row.Fails == TFails::tfFilter   ? Lines{"Fixing " + name}
                     : row.Fails == TFails::tfBackup ? Report(name, 2, 1, 0)
                                                     : Report(name, 2, 1, 0, deletedName);
    if (row.Fails == TFails::tfNothing) {
      expected.push_back("    Backed up \"" + file + "\" to \"" + folder + "/" + prefix + name + "\"");
      expected.insert(expected.end(), {"1 Files processed", "1 Files changed"});
    } else {
      expected.push_back("Program terminated due to an exception");
    }
    const Lines totals = RunTotals(1, row.Fails == TFails::tfNothing || row.Fails == TFails::tfBackup);
    expected.insert(expected.end(), totals.begin(), totals.end());
    EXPECT_EQ(run.ExitCode, row.Fails == TFails::tfNothing ? 0 : 1);
    EXPECT_LINES_EQ(LastLines(run.Out, expected.size()), expected);
    EXPECT_EQ(ReadBytes(file), row.Fails == TFails::tfNothing ? "a\r\n" : text);
    if (row.FolderLength == 0) {
      EXPECT_EQ(PathExists(folder + "/" + deletedName), row.Fails == TFails::tfNothing);
    }
    EXPECT_EQ(TempFileCount(folder), 0u);
  }
}
#endif

}  // namespace
}  // namespace vantrim::test
