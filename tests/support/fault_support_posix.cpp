// Faults on Linux: tmpfs mounts, inode flags through the FS_IOC_* requests,
// setpriv, and child processes by fork and exec.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/fault_support.h"

namespace vantrim::test {

// A size of 65536 gives the options "size=65536,mode=0755". A refused mount throws nothing: it
// leaves Mounted false, and the destructor then unmounts nothing.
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
  // f_bavail counts the blocks an unprivileged process may still take, in units of f_frsize, so
  // blocks kept back for root are not counted as free.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

namespace {

// Writes bytes more filler bytes to the file at path, created if need be.
bool AddFiller(const std::string& path, std::uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(64 * kPage, 'f');
  // A write may take less than asked, so the loop goes on with the rest. On a full disk write
  // fails, and bytes stays above 0, which the result reports.
  while (bytes > 0) {
    ssize_t put = ::write(fd, block.data(), bytes < block.size() ? bytes : block.size());
    if (put <= 0) break;
    bytes -= static_cast<std::uint64_t>(put);
  }
  ::close(fd);
  return bytes == 0;
}

}  // namespace

// Free space is measured again after each step instead of being calculated, since the file system
// also takes blocks for its own records. With 100 pages free and 2 to leave, the large file takes
// 100 - 2 - 16 = 82 pages, and one-page files named path-1, path-2 and so on take the rest.
bool FillDiskLeaving(const std::string& path, std::uint64_t leave) {
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // Filling ends in steps of one page, so only a whole number of pages can be left exactly.
  if (FreeBytes(folder) < leave || leave % kPage != 0) return false;
  // One large file up to a margin that covers the blocks it may take to list
  // its own, then files of one page each, which take exactly that page.
  constexpr std::uint64_t kMargin = 16 * kPage;
  if (FreeBytes(folder) > leave + kMargin && !AddFiller(path, FreeBytes(folder) - leave - kMargin))
    return false;
  for (int n = 1; FreeBytes(folder) > leave; ++n)
    if (!AddFiller(path + "-" + std::to_string(n), kPage)) return false;
  // A last step that took more than its page leaves less than asked, which counts as failure.
  return FreeBytes(folder) == leave;
}

// Each early return sets Missing and leaves the disk unmounted, so a test can give the reason for
// skipping.
TExt2Disk::TExt2Disk(const std::string& image, const std::string& folder, std::uint64_t size)
    : Folder(folder) {
  if (::geteuid() != 0) {
    Missing = "mounting a loop device needs root";
    return;
  }
  // O_EXCL refuses an image that already exists, so no other file is overwritten. ftruncate then
  // gives it its size without writing any data.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0) ::close(fd);
    Missing = "cannot make the image file " + image;
    return;
  }
  ::close(fd);
  // -F lets mkfs work on a plain file, and -m 0 reserves no blocks for root.
  const TChildResult made = RunChild("mkfs.ext2", {"-q", "-F", "-m", "0", "-b", "4096", image});
  if (made.ExitCode != 0) {
    Missing = made.ExitCode == 127 ? "mkfs.ext2 is not installed" : "mkfs.ext2 failed: " + made.Err;
    return;
  }
  // mount sets up the loop device and has it freed again at the unmount.
  const TChildResult mounted = RunChild("mount", {"-t", "ext2", "-o", "loop", image, folder});
  Mounted = mounted.ExitCode == 0;
  if (!Mounted) Missing = "cannot mount an image through a loop device here: " + mounted.Err;
}

TExt2Disk::~TExt2Disk() {
  if (Mounted && ::umount2(Folder.c_str(), 0) != 0) ::umount2(Folder.c_str(), MNT_DETACH);
}

TAttributeHold::TAttributeHold(const std::string& path, TAttribute attribute)
    : Path(path), Flag(attribute == TAttribute::taImmutable ? FS_IMMUTABLE_FL : FS_APPEND_FL) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  int flags = 0;
  // The flags are read first and written back with one bit added, so the others the file has are
  // kept.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= static_cast<int>(Flag);
    Set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
}

TAttributeHold::~TAttributeHold() {
  if (!Set) return;
  // An immutable or append-only file cannot be opened for plain writing, but the flag requests
  // work on a read-only descriptor.
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~static_cast<int>(Flag);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

// Writes two records that point at each other: temp gets the device, inode and old size of the
// recorded file, as in "40 12 5000", and file gets leaf with the device and inode of temp. If the
// first cannot be written, file is left unmarked.
bool MarkCutShort(const std::string& file, const std::string& temp, const std::string& leaf,
                  std::uint64_t oldSize, const std::string& recordedFile) {
  struct stat f {}, t {};
  const std::string recorded = recordedFile.empty() ? file : recordedFile;
  if (::stat(recorded.c_str(), &f) != 0 || ::stat(temp.c_str(), &t) != 0) return false;
  const std::string result = std::to_string(f.st_dev) + " " + std::to_string(f.st_ino) + " " +
                             std::to_string(oldSize);
  const std::string mark = leaf + " " + std::to_string(t.st_dev) + " " + std::to_string(t.st_ino);
  // A link at temp's name keeps the record on what it leads to.
  return ::setxattr(temp.c_str(), "user.vantrim.result", result.data(), result.size(), 0) == 0 &&
         ::setxattr(file.c_str(), "user.vantrim.rewrite", mark.data(), mark.size(), 0) == 0;
}

namespace {

// Why no program can be run as user 65534 here; "" when it can. Found once,
// by trying: only root may switch to another user.
const std::string& NobodyMissing() {
  static const std::string why = [] {
    // This probe comes first so that a missing setpriv is told apart from one that may not switch
    // users.
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
      return std::string("setpriv is not installed: no unprivileged user to run as");
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups -- true >/dev/null 2>&1") != 0)
      return std::string("setpriv cannot switch to user 65534 here (that needs root)");
    return std::string();
  }();
  return why;
}

}  // namespace

std::vector<std::string> AsNobody() {
  if (!NobodyMissing().empty()) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// Without the wrapper cat would run as the current user and prove nothing, so an empty one gives
// false at once.
bool NobodyCanRead(const std::string& path) {
  TChildOptions options;
  options.Wrapper = AsNobody();
  return !options.Wrapper.empty() && RunChild("cat", {path}, options).ExitCode == 0;
}
std::string WhyNoNobody() { return NobodyMissing(); }

bool HaveMountNamespace() { return std::system("unshare --mount true >/dev/null 2>&1") == 0; }

TStartedChild::TStartedChild(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, TOutput output) {
  int out[2] = {-1, -1};
  if (output == TOutput::toStalled) {
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // One page: the child's first larger write waits for Finish.
    if (::fcntl(out[1], F_SETPIPE_SZ, static_cast<int>(kPage)) != static_cast<int>(kPage))
      throw std::runtime_error("cannot shrink the pipe to one page");
  }
  Pid = StartChild(program, args, env, [&] {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(output == TOutput::toStalled ? out[1] : null, 1);
    ::dup2(null, 2);
  });
  // The parent must give up its copy of the write end, or reading would never reach the end of the
  // pipe.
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

// Polls without reading, so the pipe stays as full as it was and a stalled child stays stalled.
void TStartedChild::WaitForOutput() {
  pollfd ready{OutRead, POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

void TStartedChild::Kill() {
  // Once reaped, the process number may belong to another process, so no signal is sent.
  if (!Reaped) ::kill(Pid, SIGKILL);
}

TChildResult TStartedChild::Finish() {
  if (Reaped) return Result;
  // The pipe is drained before the wait: a child blocked on a full pipe could never exit.
  if (OutRead >= 0) ReadToEnd(OutRead, Result.Out);
  Result.ExitCode = WaitForExitCode(Pid);
  Reaped = true;
  return Result;
}

// The argument strings and pointers are built before the fork, so the child only runs setUp, sets
// its environment and executes. execv does not search PATH, so program must be a path. If it
// cannot be run, the child exits with 127.
int StartChild(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::function<void()>& setUp) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPtrs;
  for (std::string& arg : argv) argvPtrs.push_back(arg.data());
  argvPtrs.push_back(nullptr);
  // putenv keeps the pointer it is given, so the entries need writable strings that live until
  // execv.
  std::vector<std::string> entries = env;
  const int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setUp();
    for (std::string& entry : entries) ::putenv(entry.data());
    ::execv(argvPtrs[0], argvPtrs.data());
    ::_exit(127);
  }
  return pid;
}

void ReadToEnd(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
}

int WaitForExitCode(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vantrim::test
