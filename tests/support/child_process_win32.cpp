// Child processes on Windows: CreateProcessA with both output streams read
// through pipes, each on a thread of its own, so a child that fills one pipe
// never blocks on it while the other is being read.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace vantrim::test {

namespace {

// Owner of one handle; null and INVALID_HANDLE_VALUE both mean none.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : Handle(handle) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Close(); }
  HANDLE Get() const { return Handle; }
  HANDLE* Out() { return &Handle; }
  void Close() {
    if (Handle != nullptr && Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
    Handle = nullptr;
  }

 private:
  HANDLE Handle = nullptr;
};

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(::GetLastError()));
}

// The tool splits its command line at characters 1 to 32 and drops double
// quotes, with no escape character: an argument that holds a separator, or is
// empty, is put in quotes, and one that holds a quote cannot be passed at all.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  auto append = [&](const std::string& arg) {
    if (arg.find('"') != std::string::npos)
      throw std::invalid_argument("a double quote cannot be passed: " + arg);
    if (!line.empty()) line += ' ';
    bool quote = arg.empty() || std::any_of(arg.begin(), arg.end(), [](char c) {
                   return c != 0 && static_cast<unsigned char>(c) <= 32;
                 });
    line += quote ? '"' + arg + '"' : arg;
  };
  append(program);
  for (const auto& arg : args) append(arg);
  return line;
}

std::string UpperName(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('=', 1));  // "=C:=C:\..." keeps its leading '='
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// This process's environment with the entries of options added or replacing
// those of the same name (names are case-insensitive), as a sorted block.
std::string EnvironmentBlock(const TChildOptions& options) {
  std::vector<std::string> entries;
  auto dropped = [&](const std::string& name) {
    for (const auto& unset : options.UnsetEnv)
      if (UpperName(unset) == name) return true;
    for (const auto& entry : options.Env)
      if (UpperName(entry) == name) return true;
    return false;
  };
  if (char* block = ::GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
      std::string entry = e;
      if (!dropped(UpperName(entry))) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsA(block);
  }
  entries.insert(entries.end(), options.Env.begin(), options.Env.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return UpperName(a) < UpperName(b); });
  std::string result;
  for (const auto& entry : entries) result.append(entry).push_back('\0');
  result.push_back('\0');
  return result;
}

// Reads the pipe to its end into sink.
void Drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

// An anonymous pipe whose write end the child inherits.
void MakePipe(THandle& read, THandle& write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read.Out(), write.Out(), &inherit, 0)) Fail("CreatePipe");
  if (!::SetHandleInformation(read.Get(), HANDLE_FLAG_INHERIT, 0)) Fail("SetHandleInformation");
}

}  // namespace

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                      const TChildOptions& options) {
  std::string commandLine = CommandLine(program, args);
  std::string environment = EnvironmentBlock(options);

  THandle outRead, outWrite, errRead, errWrite;
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  THandle nullInput(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
  if (nullInput.Get() == INVALID_HANDLE_VALUE) Fail("CreateFileA(NUL)");

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullInput.Get();
  startup.hStdOutput = options.CloseStdout ? nullptr : outWrite.Get();
  startup.hStdError = errWrite.Get();
  PROCESS_INFORMATION process{};
  // Under Wine with many processes starting at once, the start now and then
  // fails with ERROR_INTERNAL_ERROR before the child exists; that start is
  // the host's fault, not the child's, and is tried again a few times.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                         options.WorkingDir.empty() ? nullptr : options.WorkingDir.c_str(), &startup, &process))
      break;
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) Fail("CreateProcessA");
    ::Sleep(100);
  }
  THandle processHandle(process.hProcess);
  THandle threadHandle(process.hThread);
  // Only the child may hold the write ends now, so the reads end with it.
  outWrite.Close();
  errWrite.Close();
  nullInput.Close();

  TChildResult result;
  std::thread outReader(Drain, outRead.Get(), std::ref(result.Out));
  std::thread errReader(Drain, errRead.Get(), std::ref(result.Err));
  const DWORD limit =
      options.TimeLimitSeconds > 0 ? static_cast<DWORD>(options.TimeLimitSeconds) * 1000 : INFINITE;
  if (::WaitForSingleObject(processHandle.Get(), limit) == WAIT_TIMEOUT) {
    // Its end closes the pipes, so the readers end too.
    result.TimedOut = true;
    ::TerminateProcess(processHandle.Get(), 124);
    ::WaitForSingleObject(processHandle.Get(), INFINITE);
  }
  outReader.join();
  errReader.join();
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(processHandle.Get(), &exitCode)) Fail("GetExitCodeProcess");
  result.ExitCode = static_cast<int>(exitCode);
  return result;
}

}  // namespace vantrim::test
