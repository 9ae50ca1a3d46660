// Shared pieces of the tests: private temporary folders, whole-file bytes, and
// running the built tool from a private copy so the log beside it is fresh.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replace.h"
#include "support/child_process.h"

namespace vantrim::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder, without a trailing delimiter.
  const std::string& Path() const { return Dir; }
  // Path() + delimiter + name.
  std::string operator/(const std::string& name) const;

 private:
  std::string Dir;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

// A file's text and what the filter with /R makes of it: the kept lines with
// CR LF, and the dropped ones.
struct TText {
  std::string Original, Filtered, Dropped;
  int In = 0, Out = 0;
};

// lines lines of body, each ended by lineEnd, with a blank line after every
// blankEvery-th of them.
TText LinesWithBlanks(int lines, const std::string& body, const std::string& lineEnd, int blankEvery);

// 32,008 bytes that filter to 48,000: the kept text with CR LF is longer, so
// replacing the file needs more room than the file has.
const TText& LfText();

// A name that begins as the tool's temporary files do: the prefix, then rest
// (such as "1234.tmp").
inline std::string TempPrefixed(std::string_view rest) {
  return std::string(platform::kTempPrefix).append(rest);
}

// True for a name that begins and ends as the tool's temporary files do, with
// anything between: what a fix may have left behind.
inline bool LooksLikeTempName(std::string_view name) {
  return name.starts_with(platform::kTempPrefix) && name.size() > platform::kTempPrefix.size() + 4 &&
         name.ends_with(".tmp");
}

// Paths of the temporary files (LooksLikeTempName) in folder.
std::vector<std::string> TempFilesIn(const std::string& folder);

// The platform's path delimiter as a string ("/" or "\\").
std::string Sep();

// The error code of the EInOutError that step raises, or 0 when it raises none.
int ErrorCodeOf(const std::function<void()>& step);

struct TRunResult : TChildResult {
  std::string Log;  // bytes of VantrimLog.txt beside the copy after the run ("" when none)
};

// A private copy of the built executable in its own temporary folder.
class TVantrim {
 public:
  TVantrim();
  // Folder of the copy (without trailing delimiter) and the copy's path.
  const std::string& Folder() const { return Home.Path(); }
  const std::string& Exe() const { return ExePath; }
  std::string LogFile() const;
  // Runs the copy with args, under LC_ALL=C unless options.Env sets LC_ALL itself.
  TRunResult Run(const std::vector<std::string>& args, const TChildOptions& options = {}) const;

 private:
  TTempDir Home;
  std::string ExePath;
};

}  // namespace vantrim::test
