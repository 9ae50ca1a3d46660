#include "textfile/text_line_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/in_out_error.h"
#include "support/same_lines.h"
#include "support/test_support.h"

namespace vantrim {
namespace {

using test::ErrorCodeOf;
using test::PathExists;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

const std::string kMark = "\x1a";
const std::string kNul(1, '\0');

// Block sizes that split every short input at every position, one that splits
// the long rows, and the real one.
const std::vector<std::size_t> kBufferSizes = {1, 2, 3, 7, 128, TTextLineFile::kDefaultBufferSize};

struct TReadResult {
  std::vector<std::string> Lines;
  std::int64_t Mark = -1;
};

// Reads every line the way the line filter does.
TReadResult ReadAll(const std::string& path, std::size_t bufferSize) {
  TTextLineFile file(bufferSize);
  file.OpenInput(path);
  TReadResult result;
  std::string line;
  while (!file.AtEndOfInput()) {
    EXPECT_FALSE(file.AtEndOfInput()) << "the end test consumed something";
    file.GetLine(line);
    result.Lines.push_back(line);
  }
  EXPECT_TRUE(file.AtEndOfInput()) << "the end test must stay true";
  result.Mark = file.EndedAtMark() ? file.EndMarkOffset() : -1;
  file.CloseFile();
  return result;
}

TReadResult ReadBytesAsLines(const std::string& bytes, std::size_t bufferSize) {
  TTempDir dir;
  WriteBytes(dir / "in.txt", bytes);
  return ReadAll(dir / "in.txt", bufferSize);
}

// Straightforward byte-by-byte statement of the reading rules, to compare the
// block reader with.
TReadResult ReferenceRead(const std::string& s) {
  TReadResult result;
  std::size_t i = 0;
  while (i < s.size() && s[i] != '\x1a') {
    std::string line;
    while (i < s.size() && s[i] != '\x1a') {
      char c = s[i];
      if (c == '\n') {
        ++i;
        break;
      }
      if (c == '\r') {
        if (i + 1 < s.size() && s[i + 1] == '\n') {
          i += 2;
          break;
        }
        ++i;
        continue;
      }
      line += c;
      ++i;
    }
    result.Lines.push_back(line);
  }
  if (i < s.size()) result.Mark = static_cast<std::int64_t>(i);
  return result;
}

struct TReadCase {
  std::string Input;
  std::vector<std::string> Lines;
  std::int64_t Mark;  // offset of the byte 26 that ended the data, or -1
};

TEST(TextLineFileTest, ReadsTheLineEndRulesWithEveryBufferSize) {
  const std::vector<TReadCase> cases = {
      {"", {}, -1},
      {"a\nb\n", {"a", "b"}, -1},
      {"a\r\nb\r\n", {"a", "b"}, -1},
      {"a\nb", {"a", "b"}, -1},
      {"a\r\nb\r\n\r\n", {"a", "b", ""}, -1},
      {"\n", {""}, -1},
      {"\r\n", {""}, -1},
      {"\r", {""}, -1},
      {"a\n\nb", {"a", "", "b"}, -1},
      {"a\rb\n", {"ab"}, -1},
      {"a\r\r\nb", {"a", "b"}, -1},
      {"a\r", {"a"}, -1},
      {"a\n\r", {"a", ""}, -1},
      {"a" + kNul + "b\n", {"a" + kNul + "b"}, -1},
      {kMark + "a\n", {}, 0},
      {"a\n" + kMark + "b\n", {"a"}, 2},
      {"a\r\n" + kMark, {"a"}, 3},
      {"a" + kMark, {"a"}, 1},
      {"a" + kMark + "b", {"a"}, 1},
      // The data ends at the first 26 wherever it stands.
      {"a" + kMark + "b\nc\n", {"a"}, 1},
      {"a\r" + kMark + "b\n", {"a"}, 2},
      {"a\rb\r\r" + kMark, {"ab"}, 5},
      {std::string(300, 'x') + "\n", {std::string(300, 'x')}, -1},
      {std::string(255, 'x') + "\r\n", {std::string(255, 'x')}, -1},
      {std::string(300, 'x') + "\n" + kMark + "\n", {std::string(300, 'x')}, 301},
  };
  for (std::size_t size : kBufferSizes) {
    for (const TReadCase& c : cases) {
      SCOPED_TRACE("buffer " + std::to_string(size) + ", input of " + std::to_string(c.Input.size()) +
                   " bytes starting \"" + c.Input.substr(0, 12) + "\"");
      TReadResult got = ReadBytesAsLines(c.Input, size);
      EXPECT_LINES_EQ(got.Lines, c.Lines);
      EXPECT_EQ(got.Mark, c.Mark);
    }
  }
}

TEST(TextLineFileTest, JudgesACrAtABlockBoundaryByTheNextByteInTheFile) {
  for (std::size_t block : {std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                            TTextLineFile::kDefaultBufferSize}) {
    const std::string head(block - 1, 'x');  // puts the CR last in the first block
    const std::vector<TReadCase> cases = {
        {head + "\r\ny\r\n", {head, "y"}, -1},
        {head + "\ry\n", {head + "y"}, -1},
        {head + "\r", {head}, -1},
        {head + "\r\r\ny", {head, "y"}, -1},
        {head + "\r" + kMark + "z\n", {head}, static_cast<std::int64_t>(block)},
        {head + "x" + kMark, {head + "x"}, static_cast<std::int64_t>(block)},
    };
    for (const TReadCase& c : cases) {
      SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(c.Input.size()) + " bytes");
      TReadResult got = ReadBytesAsLines(c.Input, block);
      EXPECT_LINES_EQ(got.Lines, c.Lines);
      EXPECT_EQ(got.Mark, c.Mark);
    }
  }
}

TEST(TextLineFileTest, AgreesWithTheByteByByteRulesOnRandomInput) {
  std::mt19937 random(20240611);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', '\0', ' '};
  TTempDir dir;
  for (int round = 0; round < 60; ++round) {
    std::string input;
    std::size_t length = random() % 600;
    for (std::size_t i = 0; i < length; ++i) input += alphabet[random() % sizeof alphabet];
    if (round % 4 == 0 && !input.empty()) input[random() % input.size()] = '\x1a';
    WriteBytes(dir / "in.txt", input);
    TReadResult expected = ReferenceRead(input);
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(size));
      TReadResult got = ReadAll(dir / "in.txt", size);
      ASSERT_LINES_EQ(got.Lines, expected.Lines);
      ASSERT_EQ(got.Mark, expected.Mark);
    }
  }
}

TEST(TextLineFileTest, ACrLfPairAcrossTheEdgeOfAScanWindowOrListedStretchEndsTheLine) {
  for (std::size_t cr : {std::size_t{63}, std::size_t{127}, std::size_t{4095}, std::size_t{8191}}) {
    const std::string head(cr, 'x');  // puts the CR at offset cr and its LF right after
    const std::string input = head + "\r\ny\r\n" + std::string(100, 'z') + "\n";
    for (std::size_t size : {std::size_t{4097}, std::size_t{10000}, TTextLineFile::kDefaultBufferSize}) {
      SCOPED_TRACE("CR at " + std::to_string(cr) + ", buffer " + std::to_string(size));
      TReadResult got = ReadBytesAsLines(input, size);
      EXPECT_LINES_EQ(got.Lines, (std::vector<std::string>{head, "y", std::string(100, 'z')}));
    }
  }
}

// Long inputs with line ends now dense and now sparse, read through blocks that
// cut them at every kind of place: inside a 64-byte scan window, at its edges,
// and around the 4096-byte stretch whose line ends are listed at a time. Lines
// are read alternately as views and as copies.
TEST(TextLineFileTest, AgreesWithTheByteByByteRulesAcrossScanWindowsAndStretches) {
  std::mt19937 random(7);
  TTempDir dir;
  for (int round = 0; round < 24; ++round) {
    std::string input;
    const std::size_t length = 1000 + random() % 20000;
    // One byte in density is a line-end byte: every other byte up to one in 300.
    const unsigned density = round % 3 == 0 ? 2 : round % 3 == 1 ? 40 : 300;
    while (input.size() < length) {
      if (random() % density == 0) {
        const char ends[] = {'\n', '\r', '\n'};
        input += ends[random() % 3];
      } else {
        input += static_cast<char>('a' + random() % 26);
      }
    }
    if (round % 5 == 4) input[random() % input.size()] = '\x1a';
    WriteBytes(dir / "in.txt", input);
    const TReadResult expected = ReferenceRead(input);
    for (std::size_t size : {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4095},
                             std::size_t{4096}, std::size_t{4097}, std::size_t{10000}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(size));
      TTextLineFile file(size);
      file.OpenInput(dir / "in.txt");
      std::vector<std::string> lines;
      std::string copy;
      while (!file.AtEndOfInput()) {
        if (lines.size() % 2 == 0) {
          lines.emplace_back(file.ReadLine());
        } else {
          file.GetLine(copy);
          lines.push_back(copy);
        }
      }
      EXPECT_EQ(file.EndedAtMark() ? file.EndMarkOffset() : -1, expected.Mark);
      file.CloseFile();
      ASSERT_LINES_EQ(lines, expected.Lines);
    }
  }
}

#ifndef _WIN32
// A file read with the size it had at its opening: a read that comes back
// short exactly there is its end, and no further read is made, so bytes
// appended after that read are not met; a read that fills its block, or comes
// back short at another size, is followed by the next, which meets them. (Not
// on Windows, where a file open for reading refuses a writer.)
TEST(TextLineFileTest, ReadsOnUnlessAReadComesBackShortAtTheOpenedSize) {
  struct TCase {
    const char* What;
    std::string Bytes;
    std::uint64_t OpenedSize;
    std::size_t BufferSize;
    std::vector<std::string> Lines;  // with "ef" appended after the first read
  };
  const TCase cases[] = {
      {"short at the opened size", "ab\r\ncd\r\n", 8, 128, {"ab", "cd"}},
      {"block filled at the opened size", "ab\r\ncd\r\n", 8, 8, {"ab", "cd", "ef"}},
      {"short at another size", "ab\r\ncd\r\n", 12, 128, {"ab", "cd", "ef"}},
      {"size not known", "ab\r\ncd\r\n", TTextLineFile::kSizeUnknown, 128, {"ab", "cd", "ef"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::string path = dir / "in.txt";
    WriteBytes(path, c.Bytes);
    TTextLineFile file(c.BufferSize);
    file.OpenInput(platform::OpenFile(path, platform::TOpenMode::omRead), path, c.OpenedSize);
    ASSERT_FALSE(file.AtEndOfInput());  // the first read
    WriteBytes(path, c.Bytes + "ef\r\n");
    std::vector<std::string> lines;
    std::string line;
    while (!file.AtEndOfInput()) {
      file.GetLine(line);
      lines.push_back(line);
    }
    file.CloseFile();
    EXPECT_EQ(lines, c.Lines);
  }
}
#endif

// Writes the lines through a file with the given buffer size; returns the bytes stored.
std::string WriteAll(const std::vector<std::string>& lines, std::size_t bufferSize) {
  TTempDir dir;
  TTextLineFile file(bufferSize);
  file.CreateOutput(dir / "out.txt");
  for (const std::string& line : lines) file.PutLine(line);
  file.CloseFile();
  return ReadBytes(dir / "out.txt");
}

TEST(TextLineFileTest, WritesBytesUnchangedThenCrLf) {
  const std::string longLine(300, 'y');
  const std::string hugeLine(TTextLineFile::kDefaultBufferSize + 5, 'z');
  struct TWriteCase {
    std::vector<std::string> Lines;
    std::string Bytes;
  };
  const std::vector<TWriteCase> cases = {
      {{}, ""},
      {{""}, "\r\n"},
      {{"a" + kNul + "b"}, "a" + kNul + "b\r\n"},
      {{"a\r\nb\rc\n" + kMark + "d"}, "a\r\nb\rc\n" + kMark + "d\r\n"},
      {{"ab", longLine, "", "cd", longLine}, "ab\r\n" + longLine + "\r\n\r\ncd\r\n" + longLine + "\r\n"},
      {{"ab", hugeLine, "cd"}, "ab\r\n" + hugeLine + "\r\ncd\r\n"},
  };
  for (std::size_t size : kBufferSizes) {
    for (const TWriteCase& c : cases) {
      SCOPED_TRACE("buffer " + std::to_string(size) + ", " + std::to_string(c.Lines.size()) + " lines");
      EXPECT_EQ(WriteAll(c.Lines, size), c.Bytes);
    }
  }
}

TEST(TextLineFileTest, TextWrittenInPartsEndsWithThePutLineOfItsLastPart) {
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    TTempDir dir;
    TTextLineFile file(size);
    file.CreateOutput(dir / "out.txt");
    file.PutText("ab");
    file.PutText("");
    file.PutText(std::string(300, 'c'));
    file.PutLine("d");
    file.PutLine("e");
    file.CloseFile();
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "ab" + std::string(300, 'c') + "d\r\ne\r\n");
  }
}

TEST(TextLineFileTest, CopyingLineByLineNormalisesLineEnds) {
  TTempDir dir;
  // A line far longer than any block, between short ones.
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "chunk " + std::to_string(i) + " ";
  const std::string input = "a\nb\r\r\n" + big + "\r\nlast";
  const std::string expected = "a\r\nb\r\n" + big + "\r\nlast\r\n";
  WriteBytes(dir / "in.txt", input);
  for (std::size_t size : {std::size_t{4096}, TTextLineFile::kDefaultBufferSize}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    TTextLineFile in(size);
    TTextLineFile out(size);
    in.OpenInput(dir / "in.txt");
    out.CreateOutput(dir / "out.txt");
    std::string line;
    while (!in.AtEndOfInput()) {
      in.GetLine(line);
      out.PutLine(line);
    }
    in.CloseFile();
    out.CloseFile();
    EXPECT_TRUE(ReadBytes(dir / "out.txt") == expected);
  }
}

// Lines passed on as the views that ReadLine returns, the way the line filter
// copies them. An empty line put together across blocks is a view with no
// bytes behind it, and is written as CR LF all the same.
TEST(TextLineFileTest, CopyingTheViewsOfReadLineKeepsEmptyLines) {
  TTempDir dir;
  WriteBytes(dir / "in.txt", "\r\n\r");
  TTextLineFile in(1);
  TTextLineFile out(4);
  in.OpenInput(dir / "in.txt");
  out.CreateOutput(dir / "out.txt");
  while (!in.AtEndOfInput()) out.PutLine(in.ReadLine());
  in.CloseFile();
  out.CloseFile();
  EXPECT_EQ(ReadBytes(dir / "out.txt"), "\r\n\r\n");
}

TEST(TextLineFileTest, RefusedOpeningsRaiseAndLeaveEverythingAsItWas) {
  TTempDir dir;
  WriteBytes(dir / "good.txt", "ok\n");
  TTextLineFile file;
  EXPECT_EQ(ErrorCodeOf([&] { file.OpenInput(dir / "missing.txt"); }), 2);
  EXPECT_EQ(ErrorCodeOf([&] { file.OpenInput(dir / "no" + test::Sep() + "x.txt"); }), 3);
  EXPECT_EQ(ErrorCodeOf([&] { file.CreateOutput(dir / "no" + test::Sep() + "x.txt"); }), 3);
  EXPECT_FALSE(PathExists(dir / "no"));
  EXPECT_NE(ErrorCodeOf([&] { file.OpenInput(""); }), 0);
  EXPECT_NE(ErrorCodeOf([&] { file.CreateOutput(""); }), 0);
  EXPECT_NE(ErrorCodeOf([&] { file.OpenInput(dir / std::string(5000, 'n')); }), 0);

  // The object stays closed and usable after the refusals.
  file.OpenInput(dir / "good.txt");
  std::string line;
  ASSERT_FALSE(file.AtEndOfInput());
  file.GetLine(line);
  EXPECT_EQ(line, "ok");
  file.CloseFile();
}

TEST(TextLineFileTest, CreatingEmptiesAnExistingFileAtOnce) {
  TTempDir dir;
  WriteBytes(dir / "out.txt", "old content\r\n");
  TTextLineFile file;
  file.CreateOutput(dir / "out.txt");
  EXPECT_EQ(ReadBytes(dir / "out.txt"), "");
  file.PutLine("new");
  file.CloseFile();
  EXPECT_EQ(ReadBytes(dir / "out.txt"), "new\r\n");
}

TEST(TextLineFileTest, ReadersShareAndWritersExcludeWithCode32) {
  TTempDir dir;
  WriteBytes(dir / "f.txt", "keep\r\n");
  {
    TTextLineFile reader;
    TTextLineFile secondReader;
    TTextLineFile writer;
    reader.OpenInput(dir / "f.txt");
    secondReader.OpenInput(dir / "f.txt");
    EXPECT_EQ(ErrorCodeOf([&] { writer.CreateOutput(dir / "f.txt"); }), 32);
    EXPECT_EQ(ReadBytes(dir / "f.txt"), "keep\r\n") << "a refused creation must not empty the file";
  }
  TTextLineFile writer;
  writer.CreateOutput(dir / "f.txt");
  TTextLineFile reader;
  EXPECT_EQ(ErrorCodeOf([&] { reader.OpenInput(dir / "f.txt"); }), 32);
  writer.CloseFile();
  reader.OpenInput(dir / "f.txt");  // released by the close
}

// A private device that refuses every write as a full disk, so the test holds
// its lock alone. Empty when it cannot be made.
std::string MakeFullDevice(const TTempDir& dir) {
  std::string path = dir / "full";
  std::string command = "mknod '" + path + "' c 1 7 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}

TEST(TextLineFileTest, AFailedStoreRaisesAndCloseStillReleases) {
  TTempDir dir;
  std::string full = MakeFullDevice(dir);
  if (full.empty()) GTEST_SKIP() << "cannot make a full-disk device (mknod c 1 7) here";

  TTextLineFile small(4);
  small.CreateOutput(full);
  EXPECT_NE(ErrorCodeOf([&] { small.PutLine("abcdef"); }), 0) << "a full block is stored at once";
  small.CloseFile();  // nothing is left to store

  TTextLineFile file;
  file.CreateOutput(full);
  file.PutLine("held in the buffer");
  EXPECT_NE(ErrorCodeOf([&] { file.CloseFile(); }), 0);

  TTextLineFile again;
  EXPECT_EQ(ErrorCodeOf([&] { again.CreateOutput(full); }), 0) << "the failed close left the device held";
}

}  // namespace
}  // namespace vantrim
