// POSIX backend of the platform seam: the calls that only Linux has, each
// with its portable form beside it (see posix_system.h). A read lease shows
// that another process opened a file for writing; two names can be exchanged
// in one step; inode flags can refuse a write even to root; the kernel copies,
// reserves blocks and starts a file's writeback; extended attributes carry
// access lists; the program's own path and image come from /proc and the
// linker.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/posix_system.h"

#if VANTRIM_LINUX_CALLS
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#else
#include <dlfcn.h>
#endif

#include <cerrno>
#include <climits>
#include <string>

#include "platform/posix_errors.h"

#if VANTRIM_LINUX_CALLS
extern "C" char __executable_start;  // the first byte of the program's image, placed by the linker
#endif

namespace vantrim::platform::posix {

namespace {

// The target of the link into path; false, with errno set, when it cannot be read.
bool ReadLink(const char* link, std::string& path) {
  path.assign(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link, path.data(), path.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return true;
    }
    path.resize(path.size() * 2);  // possibly cut short: try with more room
  }
}

}  // namespace

#if VANTRIM_LINUX_CALLS

namespace {

// The signal by which the system says that a lease is being broken; it
// carries the descriptor, so the lease of that descriptor alone is let go.
int LeaseSignal() { return SIGRTMIN; }

void LetGoOfBrokenLease(int, siginfo_t* info, void*) {
  const int saved = errno;
  // The descriptor may have been closed and taken by another file since the
  // break: an intact lease there is left alone (a lease being broken reads as
  // none).
  if (info != nullptr && info->si_fd >= 0 && ::fcntl(info->si_fd, F_GETLEASE) == F_UNLCK)
    ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

bool CatchLeaseBreaks() {
  struct sigaction action {};
  action.sa_sigaction = LetGoOfBrokenLease;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(LeaseSignal(), &action, nullptr);
  // When the queue of those signals overflows, the system sends SIGIO, whose
  // default would end the run; the lease is then let go when its fix is
  // committed, or by the system after its lease-break time.
  ::signal(SIGIO, SIG_IGN);
  return true;
}

}  // namespace

int TakeReadLease(int fd, bool& taken) {
  static const bool catching = CatchLeaseBreaks();
  (void)catching;
  taken = false;
  if (::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return 0;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    taken = true;
    return 0;
  }
  // Any other refusal (another user's file, a file system without leases)
  // leaves the file without one.
  return errno == EAGAIN ? EAGAIN : 0;
}

bool LeaseIntact(int fd) { return ::fcntl(fd, F_GETLEASE) == F_RDLCK; }

void ReleaseLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

int ExchangeEntries(int folder, const std::string& a, const std::string& b) {
  if (::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno == ENOSYS || errno == EOPNOTSUPP ? EINVAL : errno;
}

bool FlagsRefuseWriting(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool CopyInodeFlags(int source, int destination) {
  // The flags of a file's own that its owner sets; immutable and append-only
  // files are never replaced, and the rest are the file system's.
  constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                               FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                               FS_PROJINHERIT_FL | FS_NOCOMP_FL;
  int from = 0, to = 0;
  if (::ioctl(source, FS_IOC_GETFLAGS, &from) != 0) return true;  // no flags to give
  if (::ioctl(destination, FS_IOC_GETFLAGS, &to) != 0) return (from & kOwnersFlags) == 0;
  if ((from & kOwnersFlags) == (to & kOwnersFlags)) return true;
  int wanted = (to & ~kOwnersFlags) | (from & kOwnersFlags);
  int now = 0;
  return ::ioctl(destination, FS_IOC_SETFLAGS, &wanted) == 0 &&
         ::ioctl(destination, FS_IOC_GETFLAGS, &now) == 0 && (now & kOwnersFlags) == (from & kOwnersFlags);
}

std::uint64_t CopyInKernel(int source, int destination) {
  off_t done = 0;
  for (;;) {
    off_t in = done, out = done;
    ssize_t moved = ::copy_file_range(source, &in, destination, &out, std::size_t{1} << 30, 0);
    if (moved > 0) {
      done += moved;
      continue;
    }
    if (moved == 0) break;  // the end, or a file system that copies nothing: the caller copies on
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) RaiseErrno(errno);
    break;
  }
  return static_cast<std::uint64_t>(done);
}

int ReserveBlocks(int destination, off_t size) {
  int err;
  do {
    err = ::fallocate(destination, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
  } while (err == EINTR);
  return err == ENOSYS ? EOPNOTSUPP : err;
}

int StartWritebackOfRange(int fd, off_t offset) {
  int err;
  do {
    err = ::sync_file_range(fd, offset, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
  } while (err == EINTR);
  // ESPIPE: a pipe, which has no writeback; ENOSYS: a kernel, or a sandbox,
  // without the call.
  return err == ESPIPE || err == ENOSYS ? 0 : err;
}

ssize_t ListAttributes(int fd, char* buffer, std::size_t capacity) {
  const ssize_t length = ::flistxattr(fd, buffer, capacity);
  // A kernel built without attributes has none on any file system.
  if (length < 0 && errno == ENOSYS) errno = ENOTSUP;
  return length;
}

ssize_t GetAttribute(int fd, const char* name, void* buffer, std::size_t capacity) {
  return ::fgetxattr(fd, name, buffer, capacity);
}

int SetAttribute(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}

int RemoveAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }

std::string ProgramPath() {
  std::string path;
  if (!ReadLink("/proc/self/exe", path)) RaiseErrno(errno, "/proc/self/exe");
  return path;
}

std::uintptr_t ImageStart(const void*) { return reinterpret_cast<std::uintptr_t>(&__executable_start); }

void TakePendingSignal(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  const timespec noWait{0, 0};
  sigtimedwait(&set, nullptr, &noWait);
}

void ShareOneHeapUnderAnAddressLimit() {
#ifdef M_ARENA_MAX
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

#else

int TakeReadLease(int, bool& taken) {
  taken = false;
  return 0;
}

bool LeaseIntact(int) { return true; }

void ReleaseLease(int) {}

int ExchangeEntries(int, const std::string&, const std::string&) { return EINVAL; }

bool FlagsRefuseWriting(int) { return false; }

bool CopyInodeFlags(int, int) { return true; }

std::uint64_t CopyInKernel(int, int) { return 0; }

int ReserveBlocks(int, off_t) { return EOPNOTSUPP; }

int StartWritebackOfRange(int, off_t) { return 0; }

// Attributes are unknown: the list says so, and the rest find none.
ssize_t ListAttributes(int, char*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

ssize_t GetAttribute(int, const char*, void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}

int SetAttribute(int, const char*, const void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}

int RemoveAttribute(int, const char*) {
  errno = ENOTSUP;
  return -1;
}

std::string ProgramPath() {
  // The process's own link where a proc file system gives one (Linux,
  // NetBSD, DragonFly, FreeBSD with procfs); a system without one supplies
  // its own call (macOS: _NSGetExecutablePath).
  constexpr const char* kLinks[] = {"/proc/self/exe", "/proc/curproc/exe", "/proc/curproc/file"};
  std::string path;
  int first = 0;
  for (const char* link : kLinks) {
    if (ReadLink(link, path)) return path;
    if (first == 0) first = errno;
  }
  RaiseErrno(first, kLinks[0]);
  return path;
}

std::uintptr_t ImageStart(const void* codeAddress) {
  Dl_info info{};
  if (::dladdr(codeAddress, &info) == 0) return reinterpret_cast<std::uintptr_t>(codeAddress);
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

void TakePendingSignal(int sig) {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, sig) != 1) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  int taken;
  sigwait(&set, &taken);
}

void ShareOneHeapUnderAnAddressLimit() {}

#endif

}  // namespace vantrim::platform::posix
