// POSIX backend of the durability calls. Linux starts a new file's writeback
// at once (sync_file_range) and stores a batch of files with one syncfs per
// file system; elsewhere each file is flushed alone with fdatasync as it is
// written. (macOS would need fcntl F_FULLFSYNC for its data to reach the
// medium, and F_BARRIERFSYNC to order it.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/durability.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"
#include "platform/posix_system.h"

namespace vantrim::platform {

using posix::Fd;
using posix::RaiseErrno;

namespace {

// Calls call until the system is not interrupted; its errno, or 0.
template <typename Call>
int Retried(Call call) {
  int err;
  do {
    err = call() == 0 ? 0 : errno;
  } while (err == EINTR);
  return err;
}

}  // namespace

void FlushFile(TFileHandle& file) {
  // EINVAL: a file system that stores nothing (a pipe, some special files).
  const int err = Retried([&] { return ::fdatasync(Fd(file)); });
  if (err != 0 && err != EINVAL) RaiseErrno(err);
}

void StartWritebackFrom(TFileHandle& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) RaiseErrno(EINVAL);
  if (int err = posix::StartWritebackOfRange(Fd(file), static_cast<off_t>(offset))) RaiseErrno(err);
}

#if VANTRIM_LINUX_CALLS

bool StartWriteback(TFileHandle& file) {
  // Only a start, which waits for nothing: a failure of the writing shows at
  // the flush, which counts.
  (void)posix::StartWritebackOfRange(Fd(file), 0);
  return false;
}

void FlushFileSystems(const std::vector<const TFolder*>& folders) {
  // One flush of a file system stores all of its files with one commit of
  // its journal and one flush of its device, where a flush per file pays
  // for both at every file.
  std::vector<dev_t> flushed;
  for (const TFolder* folder : folders) {
    struct stat st;
    if (::fstat(posix::FolderFd(*folder), &st) != 0) RaiseErrno(errno);
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    if (int err = Retried([&] { return ::syncfs(posix::FolderFd(*folder)); })) RaiseErrno(err);
    flushed.push_back(st.st_dev);
  }
}

#else

bool StartWriteback(TFileHandle& file) {
  FlushFile(file);
  return true;
}

void FlushFileSystems(const std::vector<const TFolder*>&) { ::sync(); }

#endif

}  // namespace vantrim::platform
