// POSIX backend of the durability calls. Linux starts a new file's writeback
// at once (sync_file_range) and makes a batch durable with one syncfs per
// file system; elsewhere each file is flushed alone with fdatasync. (macOS
// would need fcntl F_FULLFSYNC for its data to reach the medium.)
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>

#include "platform/durability.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"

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

#ifdef __linux__

bool StartWriteback(TFileHandle& file) {
  // Only a start: a failure here shows again at the flush, which counts.
  (void)::sync_file_range(Fd(file), 0, 0, SYNC_FILE_RANGE_WRITE);
  return false;
}

void FlushTogether(const std::vector<TFileHandle*>& files) {
  // One flush of each file system stores every file on it with one commit
  // of its journal and one flush of its device, where a flush per file pays
  // both for each file.
  std::vector<dev_t> flushed;
  for (TFileHandle* file : files) {
    struct stat st;
    if (::fstat(Fd(*file), &st) != 0) RaiseErrno(errno);
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    if (int err = Retried([&] { return ::syncfs(Fd(*file)); })) RaiseErrno(err);
    flushed.push_back(st.st_dev);
  }
}

#else

bool StartWriteback(TFileHandle&) { return false; }

void FlushTogether(const std::vector<TFileHandle*>& files) {
  for (TFileHandle* file : files) FlushFile(*file);
}

#endif

}  // namespace vantrim::platform
