// libFuzzer target for text line files. The first input byte picks the block
// size of the reader (1 to 32 bytes) and of the writer (1 to 8), so line ends,
// lone CRs and end-of-data marks fall on block boundaries; the rest is the
// content of a file. The file is read line by line, alternating GetLine and
// ReadLine, and the lines and the end-of-data offset must be what a reference
// reader of the same rules gives. Each line is written to a second file as it
// is read, then the whole content as one more line, and the stored bytes must
// be each of them followed by CR LF.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace {

using vantrim::TTextLineFile;
using vantrim::fuzz::Check;
namespace platform = vantrim::platform;

constexpr char kEndMark = 26;

// The lines and the end-of-data offset of content, one rule at a time: the
// data ends at the first 26; a line ends at each LF; every CR is dropped (one
// before an LF with it, any other on its own); after the last LF, whatever is
// left (a lone CR included) makes one more line.
struct TReference {
  std::vector<std::string> Lines;
  std::int64_t MarkOffset = -1;
};

TReference ReadReference(std::string_view content) {
  TReference ref;
  const std::size_t mark = content.find(kEndMark);
  if (mark != std::string_view::npos) ref.MarkOffset = static_cast<std::int64_t>(mark);
  const std::string_view data = content.substr(0, mark);
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string line;
    for (std::size_t i = start; i < end; ++i)
      if (data[i] != '\r') line += data[i];
    ref.Lines.push_back(line);
    start = end + 1;
  }
  return ref;
}

// The names of two scratch files for the process, the input's removed when it
// ends normally; the output is removed after each check.
struct TScratch {
  std::string Input;
  std::string Output;
  TScratch() {
    platform::TFolder folder =
        platform::OpenFolder(std::filesystem::temp_directory_path().string() + platform::kPathDelimiter);
    Input = NewFile(folder, "VFI");
    Output = NewFile(folder, "VFO");
  }
  // A new, empty file of folder's whose name begins with prefix.
  static std::string NewFile(const platform::TFolder& folder, const std::string& prefix) {
    std::string name;
    platform::TFileHandle file = platform::CreateTempFileAt(folder, "", prefix, name);
    platform::CloseFile(file);
    return folder.Path() + name;
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove(Input, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static TScratch scratch;
  const std::size_t readBlock = 1 + data[0] % 32;
  const std::size_t writeBlock = 1 + data[0] / 32;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrim::fuzz::WriteBytes(scratch.Input, content);

  // Read and written in step, as the line filter does: each line goes to the
  // output as it came, a view into the reader's buffer included.
  TTextLineFile input(readBlock);
  TTextLineFile output(writeBlock);
  input.OpenInput(scratch.Input);
  output.CreateOutput(scratch.Output);
  std::vector<std::string> lines;
  std::string expected;
  std::string copy;
  for (;;) {
    const bool atEnd = input.AtEndOfInput();
    Check(atEnd == input.AtEndOfInput(), "AtEndOfInput consumes nothing");
    if (atEnd) break;
    std::string_view line;
    if (lines.size() % 2 == 0) {
      input.GetLine(copy);
      line = copy;
    } else {
      line = input.ReadLine();
    }
    Check(line.find_first_of("\r\n\x1a") == std::string_view::npos, "no line holds LF, CR or 26");
    lines.emplace_back(line);
    output.PutLine(line);
    expected.append(line).append("\r\n");
  }
  const std::int64_t markOffset = input.EndMarkOffset();
  input.CloseFile();

  const TReference ref = ReadReference(content);
  Check(lines == ref.Lines, "the lines are those of the reference reader");
  Check(markOffset == ref.MarkOffset, "the data ends at the first 26");

  output.PutLine(content);
  expected.append(content).append("\r\n");
  output.CloseFile();
  Check(vantrim::fuzz::ReadBytes(scratch.Output) == expected, "each line is stored as its bytes, then CR LF");
  // The next input's output is a new file: the lock of this one may outlive
  // its close for a moment (see ReadBytes).
  std::filesystem::remove(scratch.Output);
  return 0;
}
