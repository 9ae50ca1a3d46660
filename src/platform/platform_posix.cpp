// POSIX backend of the platform seam: files. Sharing is emulated with flock: an
// opening for writing holds an exclusive lock, one for reading a shared lock,
// and a conflict fails at once with code 32. flock locks belong to the open file
// description, so a second opening in this same process conflicts too.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"

namespace vantrim::platform {

using posix::RaiseErrno;

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) posix::CloseDescriptor(static_cast<int>(Native));
    Native = other.Release();
  }
  return *this;
}

TFileHandle::~TFileHandle() {
  if (IsOpen()) posix::CloseDescriptor(static_cast<int>(Native));
}

namespace {

int Fd(const TFileHandle& file) { return static_cast<int>(file.Get()); }

// Opens with O_NONBLOCK so that a FIFO never hangs the opening, then clears it
// again so that reads and writes block as usual. Returns -1 with errno set.
int OpenDescriptor(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    int err = errno;
    posix::CloseDescriptor(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Takes the lock without waiting. Returns the errno of a refusal, 0 on success.
int LockDescriptor(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
TFileHandle OpenForAppending(const std::string& path) {
  int fd = OpenDescriptor(path, O_RDWR);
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
TFileHandle OpenForWriting(const std::string& path, mode_t mode, bool& created) {
  int fd;
  for (;;) {
    fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    created = fd >= 0;
    if (created || errno != EEXIST) break;
    fd = OpenDescriptor(path, O_WRONLY);
    if (fd >= 0 || errno != ENOENT) break;  // removed in between: try creating again
  }
  if (fd < 0) RaiseErrno(errno, path);
  TFileHandle file(fd);
  if (int err = LockDescriptor(fd, LOCK_EX)) {
    if (created) ::unlink(path.c_str());
    RaiseErrno(err, path);
  }
  return file;
}

}  // namespace

TFileHandle OpenFile(const std::string& path, TOpenMode mode) {
  switch (mode) {
    case TOpenMode::omRead: return OpenForReading(path);
    case TOpenMode::omAppendExisting: return OpenForAppending(path);
    case TOpenMode::omCreateWrite: break;
  }
  bool created = false;
  TFileHandle file = OpenForWriting(path, 0666, created);
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) RaiseErrno(errno, path);
  // Emptied only now that the lock is held; a FIFO or device has nothing to cut.
  if (!created && S_ISREG(st.st_mode) && ::ftruncate(Fd(file), 0) != 0) RaiseErrno(errno, path);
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

void CloseFile(TFileHandle& file) {
  if (!file.IsOpen()) return;
  if (int err = posix::CloseDescriptor(static_cast<int>(file.Release()))) RaiseErrno(err);
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void DeleteFile(const std::string& path) {
  // unlink refuses a folder with EISDIR, which maps to 5.
  if (::unlink(path.c_str()) != 0) RaiseErrno(errno, path);
}

// ---------------------------------------------------------------- not yet

std::string CreateTempFile(const std::string&, const std::string&) { RaiseInOutError(1); }
void CopyFile(const std::string&, const std::string&) { RaiseInOutError(1); }
std::string FullPathName(const std::string&) { RaiseInOutError(1); }
std::vector<TSearchRec> ListFolder(const std::string&) { RaiseInOutError(1); }
std::string ProgramFilePath() { RaiseInOutError(1); }
std::vector<std::string> CommandLineParameters(int, char**) { RaiseInOutError(1); }
void WriteStdout(std::string_view) { RaiseInOutError(1); }
void FlushStdout() { RaiseInOutError(1); }
void WriteStderr(std::string_view) {}
std::string ToOemCodePage(std::string_view text) { return std::string(text); }
std::uint32_t ImageOffset(const void*) { return 0; }
TDateTime LocalNow() { RaiseInOutError(1); }
TLocaleSettings UserLocaleSettings() { RaiseInOutError(1); }
const TCodePage& UserCodePage() { RaiseInOutError(1); }
void SelectCodePageLocale(const std::string&) { RaiseInOutError(1); }
void UpperCaseText(std::string_view, std::string&) { RaiseInOutError(1); }

}  // namespace vantrim::platform
