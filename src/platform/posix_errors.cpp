#include "platform/posix_errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/in_out_error.h"

namespace vantrim::platform::posix {

namespace {

// True when the folder part of path (up to its last '/') names a folder; the
// current folder stands in for an empty folder part.
bool FolderPartExists(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string folder = path.substr(0, slash + 1);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int WindowsErrorCode(int err, const std::string* path) {
  switch (err) {
    case ENOENT: return path != nullptr && !FolderPartExists(*path) ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case ESPIPE: return 25;
    case EWOULDBLOCK: return 32;  // a lock held by another opening: a sharing violation
    case ENOLCK: return 36;
    case ENOSYS:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EOPNOTSUPP: return 50;
    case ENXIO:
    case ENODEV: return 55;
    case EEXIST: return 80;
    case EINVAL:
    case EOVERFLOW: return 87;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EPIPE: return 109;
    case ENOTEMPTY: return 145;
    case EBUSY: return 170;
    case EFAULT: return 487;
    case EIO: return 1117;
    case EMLINK: return 1142;
    case ETIMEDOUT: return 1460;
    case ELOOP: return 1921;
    default: return 31;  // a general failure of the device
  }
}

[[gnu::noinline]] void RaiseErrno(int err, const std::string& path) {
  RaiseInOutError(WindowsErrorCode(err, &path));
}

[[gnu::noinline]] void RaiseErrno(int err) { RaiseInOutError(WindowsErrorCode(err)); }

int CloseDescriptor(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

}  // namespace vantrim::platform::posix
