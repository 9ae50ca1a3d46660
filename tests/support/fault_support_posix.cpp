// Faults on Linux: tmpfs mounts, inode flags through the FS_IOC_* requests,
// setpriv, and child processes by fork and exec.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/fault_support.h"

namespace vantrim::test {

TTmpfs::TTmpfs(const std::string& folder, std::uint64_t size) : Folder(folder) {
  const std::string options = "size=" + std::to_string(size) + ",mode=0755";
  Mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

TTmpfs::~TTmpfs() {
  // A child killed a moment ago may still hold a file open: detach then.
  if (Mounted && ::umount2(Folder.c_str(), 0) != 0) ::umount2(Folder.c_str(), MNT_DETACH);
}

std::uint64_t FreeBytes(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) throw std::runtime_error("statvfs failed on " + path);
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool FillDiskLeaving(const std::string& path, std::uint64_t leave) {
  const std::uint64_t free = FreeBytes(path.substr(0, path.rfind('/') + 1));
  if (free < leave || leave % kPage != 0) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(64 * kPage, 'f');
  for (std::uint64_t left = free - leave; left > 0;) {
    ssize_t put = ::write(fd, block.data(), left < block.size() ? left : block.size());
    if (put <= 0) break;
    left -= static_cast<std::uint64_t>(put);
  }
  ::close(fd);
  return FreeBytes(path) == leave;
}

TAttributeHold::TAttributeHold(const std::string& path, TAttribute attribute)
    : Path(path), Flag(attribute == TAttribute::taImmutable ? FS_IMMUTABLE_FL : FS_APPEND_FL) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= static_cast<int>(Flag);
    Set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
}

TAttributeHold::~TAttributeHold() {
  if (!Set) return;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~static_cast<int>(Flag);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

std::vector<std::string> AsNobody() {
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

TStartedChild::TStartedChild(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, TOutput output) {
  int out[2] = {-1, -1};
  if (output == TOutput::toStalled) {
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // One page: the child's first larger write waits for Finish.
    if (::fcntl(out[1], F_SETPIPE_SZ, static_cast<int>(kPage)) != static_cast<int>(kPage))
      throw std::runtime_error("cannot shrink the pipe to one page");
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPtrs;
  for (std::string& arg : argv) argvPtrs.push_back(arg.data());
  argvPtrs.push_back(nullptr);
  std::vector<std::string> entries = env;
  Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(output == TOutput::toStalled ? out[1] : null, 1);
    ::dup2(null, 2);
    for (std::string& entry : entries) ::putenv(entry.data());
    ::execv(argvPtrs[0], argvPtrs.data());
    ::_exit(127);
  }
  if (output == TOutput::toStalled) {
    ::close(out[1]);
    OutRead = out[0];
  }
}

TStartedChild::~TStartedChild() {
  if (!Reaped) {
    Kill();
    Finish();
  }
  if (OutRead >= 0) ::close(OutRead);
}

void TStartedChild::WaitForOutput() {
  pollfd ready{OutRead, POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

void TStartedChild::Kill() {
  if (!Reaped) ::kill(Pid, SIGKILL);
}

TChildResult TStartedChild::Finish() {
  if (Reaped) return Result;
  if (OutRead >= 0) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(OutRead, buffer, sizeof buffer);
      if (n > 0) {
        Result.Out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped = true;
  Result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Result;
}

}  // namespace vantrim::test
