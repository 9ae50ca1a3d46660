// libFuzzer target for the parameter stage. The input, split at its NUL bytes
// with the empty pieces left out as the platform leaves out empty arguments,
// is the parameter list of one run of ReadParameters. Each run opens the log
// beside this program, as a run of the tool does, and removes it afterwards,
// so run a copy of the program from a scratch folder; its standard output
// takes the message lines and may go to /dev/null. The stage must not raise,
// and what it leaves must hold: the header opens the log, a false result
// comes with a refusal line or the usage text, /C: and /K: never both hold,
// a containment mode has its text, and some change is always asked for.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "U_ProcessAFile.h"
#include "VantrimCmd4.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace C = vantrim::VantrimCmd4;
namespace F = vantrim::U_ProcessAFile;
using vantrim::fuzz::Check;

std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    if (end > start) pieces.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// True when some line of log begins with prefix.
bool HasLineStarting(const std::string& log, std::string_view prefix) {
  for (std::size_t start = 0; start < log.size();) {
    if (log.compare(start, prefix.size(), prefix) == 0) return true;
    const std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  C::Parameters = SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  // Empty at program start; the stage itself resets the other settings.
  C::FileMask.clear();
  F::MatchText.clear();

  C::OpenLog();
  const bool mayScan = C::ReadParameters();
  C::CloseLog();
  const std::string log = vantrim::fuzz::ReadBytes(C::LogPath);
  std::filesystem::remove(C::LogPath);

  Check(log.starts_with("\r\n********************\r\nVantrim (Batch) V" VANTRIM_VERSION "\r\nStart: "),
        "the log begins with the run header");
  Check(log.ends_with("\r\n"), "every line ends with CR LF");
  if (C::Parameters.empty()) {
    Check(!mayScan && HasLineStarting(log, "Vantrim Parameters:"), "no parameters: the usage text");
  } else if (!mayScan) {
    Check(HasLineStarting(log, "No directory in parameter \"") ||
              HasLineStarting(log, "No input file specified in parameter \"") ||
              HasLineStarting(log, "Input file "),
          "a refused parameter has its line");
  }
  Check(!(F::DeleteContaining && F::KeepContaining), "/C: and /K: switch each other off");
  Check(!(F::DeleteContaining || F::KeepContaining) || !F::MatchText.empty(),
        "a containment mode has a text");
  Check(F::RemoveBlankLines || F::RemoveLeading || F::RemoveTrailing || F::DeleteContaining ||
            F::KeepContaining || F::CaseChange != F::ccNone,
        "some change is asked for");
  return 0;
}
