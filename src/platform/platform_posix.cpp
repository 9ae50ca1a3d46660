// POSIX backend of the platform seam: files. Sharing is emulated with flock: an
// opening for writing holds an exclusive lock, one for reading a shared lock,
// and a conflict fails at once with code 32. flock locks belong to the open file
// description, so a second opening in this same process conflicts too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/durability.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"

namespace vantrim::platform {

using posix::Fd;
using posix::LockDescriptor;
using posix::RaiseErrno;

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    // A handle given up without CloseFile is one whose writes did not count
    // (a failure is on its way out already, or nothing was written).
    if (IsOpen()) (void)posix::CloseDescriptor(static_cast<int>(Native));
    Native = other.Release();
  }
  return *this;
}

TFileHandle::~TFileHandle() {
  if (IsOpen()) (void)posix::CloseDescriptor(static_cast<int>(Native));  // as above
}

std::size_t AfterLastDelimiter(std::string_view path, bool colon) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (path[i - 1] == kPathDelimiter || (colon && path[i - 1] == ':')) return i;
  return 0;
}

bool EndsWithDelimiter(std::string_view path) { return !path.empty() && path.back() == kPathDelimiter; }

namespace posix {

int LockDescriptor(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace posix

namespace {

// Opens with O_NONBLOCK so that a FIFO never hangs the opening, then clears it
// again so that reads and writes block as usual. Returns -1 with errno set.
int OpenDescriptor(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The status flags are those of the opening; only O_NONBLOCK goes.
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int err = errno;
    (void)posix::CloseDescriptor(fd);  // never used: the failed step is reported
    errno = err;
    return -1;
  }
  return fd;
}

// Opens an existing file for reading under a shared lock. A folder is refused
// with 5: open() accepts a folder for reading on Linux.
TFileHandle OpenForReading(const std::string& path) {
  int fd = OpenDescriptor(path, O_RDONLY);
  if (fd < 0) RaiseErrno(errno, path);
  TFileHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno, path);
  if (S_ISDIR(st.st_mode)) RaiseErrno(EISDIR, path);
  if (int err = LockDescriptor(fd, LOCK_SH)) RaiseErrno(err, path);
  return file;
}

// Opens an existing file for reading and writing under an exclusive lock,
// positioned at its end.
TFileHandle OpenForAppending(const std::string& path, int extraFlags = 0) {
  int fd = OpenDescriptor(path, O_RDWR | extraFlags);
  if (fd < 0) RaiseErrno(errno, path);
  TFileHandle file(fd);
  if (int err = LockDescriptor(fd, LOCK_EX)) RaiseErrno(err, path);
  if (::lseek(fd, 0, SEEK_END) < 0) RaiseErrno(errno, path);
  return file;
}

// Opens path for writing under an exclusive lock, creating it with the given
// permission bits when it does not exist; created tells which. An existing file
// is not truncated here, and a file this call created but could not lock is
// removed again, so a refused opening leaves everything as it was.
TFileHandle OpenForWriting(const std::string& path, mode_t mode, bool& created, int extraFlags = 0) {
  int fd = -1;
  // An entry that vanishes between the two openings is tried again, a few
  // times only: a dangling link at the name (which O_EXCL will not create
  // through) must end, not spin.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL | extraFlags, mode);
    created = fd >= 0;
    if (created || errno != EEXIST) break;
    fd = OpenDescriptor(path, O_WRONLY | extraFlags);
    if (fd >= 0 || errno != ENOENT) break;
  }
  if (fd < 0) RaiseErrno(errno, path);
  TFileHandle file(fd);
  if (int err = LockDescriptor(fd, LOCK_EX)) {
    if (created) ::unlink(path.c_str());
    RaiseErrno(err, path);
  }
  return file;
}

// The log: appended to when it exists, else created; never through a link
// at its name (O_NOFOLLOW refuses one, O_EXCL creates through none), and
// nothing but a regular file is taken for it.
TFileHandle OpenForLogging(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenDescriptor(path, O_RDWR | O_NOFOLLOW);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile, or a dangling link: look again
    }
    if (fd < 0) RaiseErrno(errno == ELOOP ? EACCES : errno, path);
    TFileHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) RaiseErrno(errno, path);
    // A file of several names is another file's too: the log would be
    // written into it.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) RaiseErrno(EACCES, path);
    if (int err = LockDescriptor(fd, LOCK_EX)) {
      if (created) ::unlink(path.c_str());
      RaiseErrno(err, path);
    }
    if (!created && ::lseek(fd, 0, SEEK_END) < 0) RaiseErrno(errno, path);
    return file;
  }
  // The name keeps turning up as something that cannot be opened: a dangling link.
  RaiseErrno(EACCES, path);
}

}  // namespace

TFileHandle OpenFile(const std::string& path, TOpenMode mode) {
  switch (mode) {
    case TOpenMode::omRead: return OpenForReading(path);
    case TOpenMode::omAppendExisting: return OpenForAppending(path);
    case TOpenMode::omAppendOrCreate: return OpenForLogging(path);
    case TOpenMode::omCreateWrite: break;
  }
  bool created = false;
  TFileHandle file = OpenForWriting(path, 0666, created);
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) RaiseErrno(errno, path);
  // Emptied only now that the lock is held; a FIFO or device has nothing to cut.
  // An empty file (such as a new temporary file) is not cut: on ext4 a cut to
  // length 0 makes the close write the new content to disk at once.
  if (!created && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(Fd(file), 0) != 0)
    RaiseErrno(errno, path);
  return file;
}

std::size_t ReadFile(TFileHandle& file, void* buffer, std::size_t size) {
  if (size > SSIZE_MAX) size = SSIZE_MAX;
  for (;;) {
    ssize_t got = ::read(Fd(file), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) RaiseErrno(errno);
  }
}

void WriteFile(TFileHandle& file, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(Fd(file), next, size > SSIZE_MAX ? SSIZE_MAX : size);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    // A regular file reports a full disk as a short write of 0 bytes only in
    // theory; treat it as ENOSPC rather than looping for ever.
    if (put == 0) RaiseErrno(ENOSPC);
    next += put;
    size -= static_cast<std::size_t>(put);
  }
}

void SeekFile(TFileHandle& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) RaiseErrno(EINVAL);
  if (::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) RaiseErrno(errno);
}

void CutFileAt(TFileHandle& file, std::uint64_t size) {
  SeekFile(file, size);
  if (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0) RaiseErrno(errno);
}

TFileHandle DuplicateFile(const TFileHandle& file) {
  int fd = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) RaiseErrno(errno);
  return TFileHandle(fd);
}

std::uint64_t FilePosition(TFileHandle& file) {
  off_t at = ::lseek(Fd(file), 0, SEEK_CUR);
  if (at < 0) RaiseErrno(errno);
  return static_cast<std::uint64_t>(at);
}

void CloseFile(TFileHandle& file) {
  if (!file.IsOpen()) return;
  if (int err = posix::CloseDescriptor(static_cast<int>(file.Release()))) RaiseErrno(err);
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

unsigned NextTempNumber() {
  // Numbers follow on from a start that differs from run to run, so that the
  // threads of one run never try the same name and runs seldom do.
  static std::atomic<unsigned> next = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec);
  }();
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace posix {

std::uint64_t CopyBytes(int source, int destination) {
  off_t done = static_cast<off_t>(CopyInKernel(source, destination));
  // Whatever the kernel left (some file systems report 0 before the end, some
  // systems copy nothing there) goes through read and write. Usually nothing
  // is left, which a small probe finds; the block is allocated only for more.
  static constexpr std::size_t kBlock = 256 * 1024;
  char probe[4096];
  std::unique_ptr<char[]> block;
  for (;;) {
    char* buffer = block ? block.get() : probe;
    ssize_t got = ::pread(source, buffer, block ? kBlock : sizeof probe, done);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (got == 0) return static_cast<std::uint64_t>(done);
    for (ssize_t put = 0; put < got;) {
      ssize_t n = ::pwrite(destination, buffer + put, static_cast<std::size_t>(got - put), done + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseErrno(n < 0 ? errno : ENOSPC);
      put += n;
    }
    done += got;
    if (!block) block.reset(new char[kBlock]);
  }
}

// Reserves the blocks for size bytes of destination without changing its size
// or content, so that a full disk is found before the old content is touched.
// Where the file system cannot reserve, its free space is checked instead.
void ReserveSpace(int destination, off_t size, const struct stat& current) {
  if (size == 0) return;
  const int err = ReserveBlocks(destination, size);
  if (err == 0) return;
  if (err != EOPNOTSUPP) RaiseErrno(err);
  struct statvfs fs;
  if (::fstatvfs(destination, &fs) != 0 || fs.f_frsize == 0) return;  // nothing to check against
  const std::uint64_t block = fs.f_frsize;
  const std::uint64_t wanted = (static_cast<std::uint64_t>(size) + block - 1) / block;
  const std::uint64_t held = static_cast<std::uint64_t>(current.st_blocks) * 512 / block;
  if (wanted <= held) return;
  // The blocks that map the new ones come on top (a block of pointers per
  // block / 4 data blocks, and the levels above it), counted generously.
  const std::uint64_t pointers = block / 4 > 1 ? block / 4 : 2;
  const std::uint64_t needed = wanted - held + wanted / (pointers - 1) + 3;
  const std::uint64_t free = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  if (needed > free) RaiseErrno(ENOSPC);
}

void StoreWhole(int fd) {
  int err;
  do {
    err = ::fsync(fd) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err != 0 && err != EINVAL) RaiseErrno(err);
}

void FillDestination(int source, const struct stat& sourceStat, TFileHandle& destination) {
  int fd = Fd(destination);
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno);
  if (!S_ISREG(st.st_mode)) RaiseErrno(EACCES);
  ReserveSpace(fd, sourceStat.st_size, st);
  std::uint64_t copied = CopyBytes(source, fd);
  if (::ftruncate(fd, static_cast<off_t>(copied)) != 0) RaiseErrno(errno);
  const timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(sourceStat)};
  // Only the owner may set a file's times: a user who may write a file of
  // another user's still gets the whole copy, with the time of writing.
  if (::futimens(fd, times) != 0 && errno != EPERM) RaiseErrno(errno);
  // What a copy fills is put in place, or the file's content, next: it is on
  // the disk first, so a backup copy is whole before its name is, and a file
  // rewritten in place is whole before the temporary file that holds its
  // result goes.
  FlushFile(destination);
  CloseFile(destination);
}

}  // namespace posix

std::string FullPathName(const std::string& name) {
  std::string joined;
  if (name.empty() || name[0] != '/') {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) RaiseErrno(errno);
      cwd.resize(cwd.size() * 2);
    }
    joined = cwd.c_str();
    joined += '/';
  }
  joined += name;
  // "." and ".." are resolved by the names alone: no link is followed and
  // nothing needs to exist.
  std::string full;
  std::string::size_type pos = 0;
  while (pos < joined.size()) {
    std::string::size_type end = joined.find('/', pos);
    if (end == std::string::npos) end = joined.size();
    std::string_view part(joined.data() + pos, end - pos);
    if (part == "..") {
      full.resize(full.empty() ? 0 : full.rfind('/'));
    } else if (!part.empty() && part != ".") {
      full += '/';
      full += part;
    }
    pos = end + 1;
  }
  if (full.empty() || joined.back() == '/') full += '/';
  return full;
}

}  // namespace vantrim::platform
