// POSIX backend of the platform seam: the process, its parameters and its
// standard output and error streams.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/current_folder.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_system.h"

namespace vantrim::platform {

using posix::RaiseErrno;

namespace {

// Writes all bytes to fd and returns 0, or the errno that stopped it. A reader
// that went away is reported as EPIPE rather than ending the process through
// SIGPIPE, so that the run can still store its log. A descriptor left
// non-blocking by whoever started us is waited for.
int WriteAll(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, saved, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &saved);
  sigpending(&pending);
  bool pipeWasPending = sigismember(&pending, SIGPIPE) == 1;
  int err = 0;
  while (size > 0) {
    ssize_t put = ::write(fd, data, size > SSIZE_MAX ? SSIZE_MAX : size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else {
      err = put < 0 ? errno : EIO;
      break;
    }
  }
  if (err == EPIPE && !pipeWasPending) posix::TakePendingSignal(SIGPIPE);  // the one this write raised
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return err;
}

// The standard output's buffer. Its kind is settled by the first write.
struct TStdout {
  enum class TKind { skUnknown, skTerminal, skBlock, skUnusable };
  static constexpr std::size_t kCapacity = 64 * 1024;
  TKind Kind = TKind::skUnknown;
  std::string Held;
};

TStdout& Stdout() {
  static TStdout out;
  return out;
}

// Passes on what the buffer holds. The bytes are given up even when the write
// fails, so a later flush does not fail over them a second time.
int PassOn(TStdout& out) {
  if (out.Held.empty()) return 0;
  int err = WriteAll(STDOUT_FILENO, out.Held.data(), out.Held.size());
  out.Held.clear();
  return err;
}

// Settles the standard streams before main runs. A stream that the process was
// started without gets /dev/null in its place: otherwise the first file the
// tool opens (its log) would take that descriptor, and console lines would be
// written into the log. Standard output is then known to be unusable.
struct TStandardStreams {
  TStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      if (fd == STDOUT_FILENO) Stdout().Kind = TStdout::TKind::skUnusable;
      int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
};
const TStandardStreams kStandardStreams;

// The process's limits, met as one thread meets them. A limit on the size
// of a file (ulimit -f) would end the process with SIGXFSZ at the write that
// passes it, with nothing reported and the new files of every fix under way
// left behind; ignored, that write fails with EFBIG instead: a failure of its
// fix (or of the log), as a full disk is. Under a limit of address space the
// workers take no heaps of their own.
struct TProcessLimits {
  TProcessLimits() {
    ::signal(SIGXFSZ, SIG_IGN);
    posix::ShareOneHeapUnderAnAddressLimit();
  }
};
const TProcessLimits kProcessLimits;

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  // Allowed to every process; where it fails the run keeps the soft limit,
  // which OpenFileLimit then reports.
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::string ProgramFilePath() { return posix::ProgramPath(); }

namespace {

// The value of the environment variable name when it is an absolute path.
std::optional<std::string> AbsolutePathIn(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// The folder of the logs of the user who runs the program, ending with '/'.
std::string UsersLogFolder() {
  if (::geteuid() == 0) return "/var/log/vantrim/";
  // A state folder that is not an absolute path is ignored, as the XDG base
  // directory rules say.
  std::optional<std::string> state = AbsolutePathIn("XDG_STATE_HOME");
  if (!state) {
    std::optional<std::string> home = AbsolutePathIn("HOME");
    if (!home) {
      const passwd* user = ::getpwuid(::geteuid());
      if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') RaiseErrno(ENOENT);
      home = user->pw_dir;
    }
    state = *home + "/.local/state";
  }
  return *state + "/vantrim/";
}

// Makes every missing folder of path (which ends with '/'), each with mode 0700.
void MakeFolders(const std::string& path) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseErrno(errno, folder + '/');
  }
}

}  // namespace

std::string LogFolder(const std::string& programFolder, TLogPlace place, TFolderMaking making) {
  if (place == TLogPlace::lpBesideProgram &&
      ::faccessat(AT_FDCWD, programFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return programFolder;
  const std::string folder = UsersLogFolder();
  if (making == TFolderMaking::fmMake) MakeFolders(folder);
  return folder;
}

void CheckLogPlace(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) RaiseErrno(EACCES, path);
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) RaiseErrno(errno, path);
    return;
  }
  if (errno != ENOENT) RaiseErrno(errno, path);
  // The log, and the folders of it that are missing, are made in the nearest
  // folder that is there.
  std::string::size_type end = path.rfind('/');
  for (; end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
    if (::stat(path.substr(0, end).c_str(), &st) == 0) break;
    if (errno != ENOENT) RaiseErrno(errno, path.substr(0, end + 1));
  }
  const std::string folder =
      end == std::string::npos || end == 0 ? std::string("/") : path.substr(0, end + 1);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) RaiseErrno(errno, folder);
}

namespace {

// The shell's PWD when it names the current folder itself.
std::optional<std::string> ShellCurrentFolder() {
  const char* pwd = std::getenv("PWD");
  struct stat here, named;
  if (pwd == nullptr || pwd[0] != '/' || ::stat(".", &here) != 0 || ::stat(pwd, &named) != 0)
    return std::nullopt;
  if (here.st_dev != named.st_dev || here.st_ino != named.st_ino) return std::nullopt;
  return std::string(pwd);
}

// The path of the current folder as the system gives it, else as the shell
// does. Nothing when neither can name it.
std::optional<std::string> CurrentFolder() {
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // A folder that was removed, or that lies outside our root, has no path.
    if (errno != ERANGE) return ShellCurrentFolder();
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.c_str());
}

}  // namespace

std::optional<std::string> TryFullPathName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return FullPathName(name);
  const std::optional<std::string> folder = CurrentFolder();
  if (!folder) return std::nullopt;
  return FullPathName(*folder + '/' + name);
}

std::vector<std::string> CommandLineParameters(int argc, char** argv) {
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') parameters.emplace_back(argv[i]);
  }
  return parameters;
}

void WriteStdout(std::string_view bytes) {
  TStdout& out = Stdout();
  if (out.Kind == TStdout::TKind::skUnknown) {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0)
      out.Kind = TStdout::TKind::skUnusable;
    else
      out.Kind = ::isatty(STDOUT_FILENO) ? TStdout::TKind::skTerminal : TStdout::TKind::skBlock;
  }
  if (out.Kind == TStdout::TKind::skUnusable) RaiseInOutError(105);
  if (out.Held.size() + bytes.size() > TStdout::kCapacity) {
    if (int err = PassOn(out)) RaiseErrno(err);
  }
  if (bytes.size() >= TStdout::kCapacity) {
    if (int err = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) RaiseErrno(err);
    return;
  }
  out.Held.append(bytes);
  bool lineEnded = !bytes.empty() && bytes.back() == '\n';
  if (out.Kind == TStdout::TKind::skTerminal && lineEnded) {
    if (int err = PassOn(out)) RaiseErrno(err);
  }
}

void FlushStdout() {
  if (int err = PassOn(Stdout())) RaiseErrno(err);
}

void WriteStderr(std::string_view bytes) {
  WriteAll(STDERR_FILENO, bytes.data(), bytes.size());  // the failure report has nowhere to report to
}

std::string ToOemCodePage(std::string_view text) { return std::string(text); }

std::uint32_t ImageOffset(const void* codeAddress) {
  auto address = reinterpret_cast<std::uintptr_t>(codeAddress);
  const std::uintptr_t start = posix::ImageStart(codeAddress);
  return static_cast<std::uint32_t>(address - start);
}

}  // namespace vantrim::platform
