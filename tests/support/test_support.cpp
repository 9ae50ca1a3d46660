/*
 * Gives tests a private workspace and runs the built executable inside it. A TTempDir owns a
 * uniquely named folder for its lifetime; TVantrim holds one, copies the executable there and runs
 * that copy, so the log it reads back lies beside that copy. The byte helpers raise
 * std::runtime_error when a file cannot be opened, so a broken setup does not pass for empty
 * content.
 */
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace vantrim::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  std::error_code ec;
  // create_directory returns false on an error and also when the folder already exists, so a
  // folder is taken only if this call made it. The counter keeps names apart within the process
  // even if the random numbers repeat.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "vantrim-test-" << std::hex << seed() << "-" << counter++;
    fs::path candidate = fs::temp_directory_path() / name.str();
    if (fs::create_directory(candidate, ec)) {
      Dir = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(Dir, ec);
}

std::string TTempDir::operator/(const std::string& name) const { return Dir + Sep() + name; }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file makes this insertion set the fail bit of bytes, but str() still gives "".
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

TText LinesWithBlanks(int lines, const std::string& body, const std::string& lineEnd, int blankEvery) {
  TText text;
  for (int i = 1; i <= lines; ++i) {
    text.Original += body + lineEnd;
    text.Filtered += body + "\r\n";
    ++text.Out;
    if (i % blankEvery == 0) {
      text.Original += lineEnd;
      text.Dropped += "\r\n";
      ++text.In;
    }
  }
  // Until here In holds only the blanks: 16000 lines with blankEvery 2000 give 8, then 16008
  // against an Out of 16000.
  text.In += text.Out;
  return text;
}

const TText& LfText() {
  static const TText text = LinesWithBlanks(16000, "x", "\n", 2000);
  return text;
}

std::vector<std::string> TempFilesIn(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (LooksLikeTempName(name)) paths.push_back(entry.path().string());
  }
  return paths;
}

std::string Sep() { return std::string(1, platform::kPathDelimiter); }

// Exceptions of other types pass through to the caller.
int ErrorCodeOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TVantrim::TVantrim() {
  fs::path source = VANTRIM_EXE_PATH;
  ExePath = Home / source.filename().string();
  fs::copy_file(source, ExePath);
}

std::string TVantrim::LogFile() const { return Home / "VantrimLog.txt"; }

TRunResult TVantrim::Run(const std::vector<std::string>& args, const TChildOptions& options) const {
  // The C locale unless the test asks for another, so the start time has a known form.
  TChildOptions withLocale = options;
  bool hasLocale = false;
  for (const std::string& entry : options.Env) hasLocale = hasLocale || entry.rfind("LC_ALL=", 0) == 0;
  if (!hasLocale) withLocale.Env.push_back("LC_ALL=C");
  TRunResult result;
  static_cast<TChildResult&>(result) = RunChild(ExePath, args, withLocale);
  std::error_code ec;
  // ReadBytes raises on a missing file, so a run that leaves no log must skip it.
  if (fs::is_regular_file(LogFile(), ec)) result.Log = ReadBytes(LogFile());
  return result;
}

}  // namespace vantrim::test
