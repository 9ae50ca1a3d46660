// POSIX backend of the platform seam: open folders, their listings, and the
// files opened by name in them. Every name is looked up in the folder's own
// descriptor, and no link at a name is followed, so a file or subfolder swapped
// for a link after the listing is never worked on through the link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"
#include "platform/posix_system.h"

namespace vantrim::platform {

using posix::Fd;
using posix::OpenAt;
using posix::RaiseErrno;

namespace {

DIR* Dir(const TFolder& folder) { return static_cast<DIR*>(folder.NativeHandle()); }

// The folder open as fd, which the TFolder then owns. Only memory can be short
// here: the descriptor is one of a folder.
TFolder FolderOf(TFolderPath path, int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    (void)posix::CloseDescriptor(fd);  // nothing was read through it
    RaiseErrno(err);
  }
  return TFolder(std::move(path), dir);
}

// True for the refusals that come of the process's lack of descriptors, not
// of the folder: such a folder is not one that cannot be read.
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

void FillIdentity(const struct stat& st, TFileIdentity& identity) {
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = static_cast<std::uint64_t>(st.st_size);
  const timespec modified = posix::ModifiedTime(st);
  identity.ModifiedSeconds = modified.tv_sec;
  identity.ModifiedNanoseconds = modified.tv_nsec;
  identity.Links = st.st_nlink;
  identity.Owner = st.st_uid;
  identity.Group = st.st_gid;
  identity.Mode = st.st_mode & 07777;
}

}  // namespace

namespace posix {

int OpenAt(int folder, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FolderFd(const TFolder& folder) { return ::dirfd(Dir(folder)); }

void IdentityOf(const struct stat& st, TFileIdentity& identity) { FillIdentity(st, identity); }

}  // namespace posix

TFolder& TFolder::operator=(TFolder&& other) noexcept {
  if (this != &other) {
    if (Native != nullptr) ::closedir(Dir(*this));
    FolderPath = std::move(other.FolderPath);
    Native = other.Native;
    other.Native = nullptr;
  }
  return *this;
}

TFolder::~TFolder() {
  if (Native != nullptr) ::closedir(Dir(*this));
}

namespace {

// Opens the folder of a path the system does not take whole (PATH_MAX) part
// by part, each part from the folder before it, as the system would resolve
// the path (a link on the way followed, ".." its folder's parent).
int OpenLongFolderPath(const std::string& path) {
  int fd = OpenAt(AT_FDCWD, path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY);
  for (std::string::size_type from = 0; fd >= 0 && from < path.size();) {
    std::string::size_type slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    const int next = OpenAt(fd, part, O_RDONLY | O_DIRECTORY);
    const int err = errno;
    ::close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

}  // namespace

TFolder OpenFolder(const std::string& listingFolder) {
  int fd = OpenAt(AT_FDCWD, listingFolder.empty() ? "." : listingFolder, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == ENAMETOOLONG) fd = OpenLongFolderPath(listingFolder);
  if (fd < 0) {
    if (OutOfDescriptors(errno)) RaiseErrno(errno, listingFolder);
    return TFolder(listingFolder, nullptr);
  }
  return FolderOf(TFolderPath(listingFolder), fd);
}

TSubfolderOpening OpenSubfolder(const TFolder& parent, const std::string& name, TFolder& subfolder) {
  TFolderPath path(parent.PathParts(), name, kPathDelimiter);
  int fd = OpenAt(posix::FolderFd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    if (OutOfDescriptors(err)) RaiseErrno(err);
    subfolder = TFolder(std::move(path), nullptr);
    // Gone, or no longer a folder of its own: what a listing made now would
    // not show as a folder is passed over.
    return err == ENOENT || err == ELOOP || err == ENOTDIR ? TSubfolderOpening::soPassedOver
                                                           : TSubfolderOpening::soUnreadable;
  }
  subfolder = FolderOf(std::move(path), fd);
  return TSubfolderOpening::soOpened;
}

TFolderIdentity FolderIdentity(const TFolder& folder) {
  struct stat st;
  if (::fstat(posix::FolderFd(folder), &st) != 0) RaiseErrno(errno);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool RefusesRemoval(const TFolder& folder) { return posix::FlagsRefuseWriting(posix::FolderFd(folder)); }

namespace {

enum class TEntryKind { ekLeftOut, ekFolder, ekFile };

// What a listed entry counts as. d_type (not POSIX, but Linux, macOS and the
// BSDs have it) answers without a system call except on file systems that
// leave it unknown; elsewhere the entry's status is asked. Links are left out,
// whatever they lead to.
TEntryKind KindOf(int folder, const dirent& entry) {
#if defined(DT_DIR) && !defined(VANTRIM_PORTABLE_FALLBACKS)
  switch (entry.d_type) {
    case DT_DIR: return TEntryKind::ekFolder;
    case DT_REG: return TEntryKind::ekFile;
    case DT_UNKNOWN: break;
    default: return TEntryKind::ekLeftOut;
  }
#endif
  struct stat st;
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return TEntryKind::ekLeftOut;
  if (S_ISDIR(st.st_mode)) return TEntryKind::ekFolder;
  if (S_ISREG(st.st_mode)) return TEntryKind::ekFile;
  return TEntryKind::ekLeftOut;
}

}  // namespace

std::vector<TSearchRec> ListFolder(TFolder& folder) {
  std::vector<TSearchRec> entries;
  if (!folder.IsOpen()) return entries;
  DIR* dir = Dir(folder);
  // The whole listing is read before anything acts on it, so files created in
  // the folder meanwhile are never met by it. A read error ends the listing.
  while (const dirent* entry = ::readdir(dir)) {
    switch (KindOf(::dirfd(dir), *entry)) {
      case TEntryKind::ekFolder: entries.push_back({entry->d_name, faDirectory}); break;
      case TEntryKind::ekFile: entries.push_back({entry->d_name, 0}); break;
      case TEntryKind::ekLeftOut: break;
    }
  }
  return entries;
}

TInputOpening OpenInputAt(const TFolder& folder, const std::string& name, TFileHandle& file,
                          TFileIdentity& identity) {
  // O_NONBLOCK: a pipe swapped in at the name must not hang the opening; it
  // changes nothing for the reads of a regular file.
  int fd = OpenAt(posix::FolderFd(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return TInputOpening::ioGone;
    if (errno == ELOOP) return TInputOpening::ioLink;
    RaiseErrno(errno, folder.Path() + name);
  }
  TFileHandle opened(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno, folder.Path() + name);
  if (!S_ISREG(st.st_mode)) RaiseErrno(EACCES, folder.Path() + name);
  if (int err = posix::LockDescriptor(fd, LOCK_SH)) RaiseErrno(err, folder.Path() + name);
  FillIdentity(st, identity);
  file = std::move(opened);
  return TInputOpening::ioOpened;
}

bool IdentityAt(const TFolder& folder, const std::string& name, TFileIdentity& identity) {
  struct stat st;
  if (::fstatat(posix::FolderFd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  FillIdentity(st, identity);
  return true;
}

}  // namespace vantrim::platform
