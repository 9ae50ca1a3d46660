// POSIX backend of the platform seam: the calls that only Linux has. A read
// lease shows that another process opened a file for writing; two names can
// be exchanged in one step; inode flags can refuse a write even to root.
// Elsewhere each has its portable form: no lease, no exchange, no flags.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>

#include "platform/posix_files.h"

namespace vantrim::platform::posix {

#ifdef __linux__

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

#else

int TakeReadLease(int, bool& taken) {
  taken = false;
  return 0;
}

bool LeaseIntact(int) { return true; }

void ReleaseLease(int) {}

int ExchangeEntries(int, const std::string&, const std::string&) { return EINVAL; }

bool FlagsRefuseWriting(int) { return false; }

#endif

}  // namespace vantrim::platform::posix
