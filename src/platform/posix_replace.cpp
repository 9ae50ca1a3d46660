// POSIX backend of the platform seam: side files and the replacement of a
// changed file. Every file the tool writes beside a file is a new regular file
// of its own, created exclusively and put in place by a rename, so that an old
// entry of that name (a stale file, a symbolic or hard link) is replaced and
// never written through.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"

namespace vantrim::platform {

using posix::Fd;
using posix::FolderFd;
using posix::OpenAt;
using posix::RaiseErrno;

namespace {

// The mark a rewrite in place leaves on the file while it runs: the full path
// of the temporary file that holds the whole result. A kill in the middle of
// the rewrite leaves it, so the next run, through any name of the file,
// finishes the rewrite instead of taking the part rewritten file for the file.
constexpr const char* kRewriteMark = "user.vantrim.rewrite";

// The status of the entry name of folder itself (a link is not followed);
// false when there is none.
bool EntryStatus(const TFolder& folder, const std::string& name, struct stat& st) {
  if (::fstatat(FolderFd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) RaiseErrno(errno, folder.Path() + name);
  return false;
}

// The folder part of a relative name, with its delimiter; "" when it has none.
std::string FolderOfName(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool Replaceable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

bool SameFile(const struct stat& st, const TFileIdentity& identity) {
  return st.st_dev == identity.Device && st.st_ino == identity.Inode;
}

// Copies the extended attributes of source (the ACL among them) to
// destination; false when one of them cannot be given.
bool CopyExtendedAttributes(int source, int destination) {
  ssize_t size = ::flistxattr(source, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP || errno == ENOSYS;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(source, names.data(), names.size());
  if (size < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
    if (std::string_view(name) == kRewriteMark) continue;  // the tool's own, of this file alone
    ssize_t length = ::fgetxattr(source, name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    length = ::fgetxattr(source, name, value.data(), value.size());
    if (length < 0 || ::fsetxattr(destination, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
      return false;
  }
  return true;
}

// Gives fd the owner and group; false when the user may not.
bool GiveOwner(int fd, const TFileIdentity& source) {
  // A new file is the process's own; its ids do not change during a run.
  static const uid_t user = ::geteuid();
  static const gid_t group = ::getegid();
  if (source.Owner == user && source.Group == group) return true;
  if (::fchown(fd, source.Owner, source.Group) == 0) return true;
  if (errno != EPERM) RaiseErrno(errno);
  return false;
}

// Closes a file this run wrote, reporting a deferred write error.
void CloseWritten(TFileHandle& file) { CloseFile(file); }

}  // namespace

bool CheckReplaceableAt(const TFolder& folder, const std::string& name) {
  struct stat st;
  if (!EntryStatus(folder, name, st)) return false;
  if (!Replaceable(st)) RaiseErrno(EACCES, folder.Path() + name);
  return true;
}

TFileHandle CreateTempFileAt(const TFolder& folder, const std::string& subfolder, const std::string& prefix,
                             std::string& name) {
  int fd = -1;
  int err = posix::TryTempNames(subfolder, prefix, name, [&](const std::string& candidate) {
    fd = OpenAt(FolderFd(folder), candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd < 0 ? errno : 0;
  });
  if (err != 0) RaiseErrno(err, folder.Path() + name);
  return TFileHandle(fd);
}

void TakePermissions(TFileHandle& file, TFileHandle& input, const TFileIdentity& source) {
  (void)GiveOwner(Fd(file), source);  // a file of the user's own, where the owner cannot be given
  if (::fchmod(Fd(file), source.Mode & 0777) != 0) RaiseErrno(errno);
  // The access list goes with the mode; where it cannot be given, nobody but
  // the owner may read the file.
  if (!CopyExtendedAttributes(Fd(input), Fd(file)) && ::fchmod(Fd(file), source.Mode & 0700) != 0)
    RaiseErrno(errno);
}

void RenameAt(const TFolder& folder, const std::string& from, const std::string& to) {
  if (::renameat(FolderFd(folder), from.c_str(), FolderFd(folder), to.c_str()) != 0)
    RaiseErrno(errno, folder.Path() + to);
}

void DeleteAt(const TFolder& folder, const std::string& name) {
  if (::unlinkat(FolderFd(folder), name.c_str(), 0) != 0) RaiseErrno(errno, folder.Path() + name);
}

TReplaceWay PrepareReplacement(TFileHandle& input, const TFileIdentity& identity, TFileHandle& temp) {
  // A file of several names is rewritten in place: a rename would part it
  // from its other names, which would keep the old content.
  if (identity.Links != 1) return TReplaceWay::rwCopyInPlace;
  const int fd = Fd(temp);
  if (!GiveOwner(fd, identity)) return TReplaceWay::rwCopyInPlace;
  if (::fchmod(fd, identity.Mode) != 0) RaiseErrno(errno);
  if (!CopyExtendedAttributes(Fd(input), fd)) return TReplaceWay::rwCopyInPlace;
  // The new content is on the disk before its name is: after a crash the file
  // is its original or its complete result.
  int err;
  do {
    err = ::fdatasync(fd) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err != 0 && err != EINVAL) RaiseErrno(err);
  return TReplaceWay::rwRename;
}

void ShareWhileWaiting(TFileHandle& input) {
  if (::flock(Fd(input), LOCK_UN) != 0) RaiseErrno(errno);
}

void HoldForReplacement(const TFolder&, const std::string&, TFileHandle& input) {
  if (int err = posix::LockDescriptor(Fd(input), LOCK_EX)) RaiseErrno(err);
}

void CheckUnchangedAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity) {
  struct stat st;
  TFileIdentity now;
  if (!EntryStatus(folder, name, st) || !S_ISREG(st.st_mode)) RaiseInOutError(32);
  posix::IdentityOf(st, now);
  if (!now.SameContentAs(identity)) RaiseInOutError(32);
}

namespace {

// Opens the folder part of a backup name (relative to folder) one part at a
// time, never through a link: a prefix names a folder of its own, and a link
// planted at that name must not lead the backup elsewhere. Closed when the
// name has no folder part of its own: the backup goes in folder itself.
TFileHandle OpenBackupFolder(const TFolder& folder, const std::string& backupFolder) {
  TFileHandle opened;
  std::string::size_type from = 0;
  while (from < backupFolder.size()) {
    std::string::size_type slash = backupFolder.find('/', from);
    if (slash == std::string::npos) slash = backupFolder.size();
    const std::string part = backupFolder.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    const int fd =
        OpenAt(opened.IsOpen() ? Fd(opened) : FolderFd(folder), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) RaiseErrno(errno == ELOOP ? EACCES : errno, folder.Path() + backupFolder);
    opened = TFileHandle(fd);
  }
  return opened;
}

// Where the backup of a file goes, found and checked before anything is
// written: the folder that holds it, its name there and what has that name.
struct TBackupPlace {
  TFileHandle There;  // the backup's own folder; closed for the file's folder
  int To = -1;        // the descriptor of the folder that holds the backup
  std::string Leaf;
  struct stat Old {};
  bool Exists = false;
};

// Refuses a backup name that is held by a folder, pipe, socket or device,
// whose folder part is missing or a link, or that is the file's own name.
TBackupPlace FindBackupPlace(const TFolder& folder, const std::string& name, const TFileIdentity& identity,
                             const std::string& backupName) {
  TBackupPlace place;
  const std::string backupFolder = FolderOfName(backupName);
  place.Leaf = backupName.substr(backupFolder.size());
  const std::string shown = folder.Path() + backupName;
  place.There = OpenBackupFolder(folder, backupFolder);
  place.To = place.There.IsOpen() ? Fd(place.There) : FolderFd(folder);
  place.Exists = ::fstatat(place.To, place.Leaf.c_str(), &place.Old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!place.Exists && errno != ENOENT) RaiseErrno(errno, shown);
  if (place.Exists && !Replaceable(place.Old)) RaiseErrno(EACCES, shown);
  if (place.Exists && SameFile(place.Old, identity) && place.Leaf == name) {
    // The same name reached another way (a prefix such as "./"): the file
    // would be its own backup.
    struct stat here, backupHere;
    if (::fstat(FolderFd(folder), &here) != 0 || ::fstat(place.To, &backupHere) != 0) RaiseErrno(errno);
    if (here.st_dev == backupHere.st_dev && here.st_ino == backupHere.st_ino) RaiseErrno(EACCES, shown);
  }
  return place;
}

}  // namespace

void CheckBackupAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity,
                   const std::string& backupName) {
  (void)FindBackupPlace(folder, name, identity, backupName);
}

void MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                  const TFileIdentity& identity, const std::string& backupName, TReplaceWay way) {
  const std::string shown = folder.Path() + backupName;
  const TBackupPlace place = FindBackupPlace(folder, name, identity, backupName);
  const int to = place.To;
  const std::string& leaf = place.Leaf;
  const struct stat& old = place.Old;
  const bool exists = place.Exists;
  std::string tempName;
  auto discard = [&] { ::unlinkat(to, tempName.c_str(), 0); };
  auto putInPlace = [&] {
    if (::renameat(to, tempName.c_str(), to, leaf.c_str()) != 0) {
      const int err = errno;
      discard();
      RaiseErrno(err, shown);
    }
  };
  if (way == TReplaceWay::rwRename) {
    // The file is about to be replaced by another, so its own content can
    // stay on under the backup name: a second name for it, made under a new
    // name and renamed into place.
    int err = posix::TryTempNames("", "CPY", tempName, [&](const std::string& candidate) {
      return ::linkat(FolderFd(folder), name.c_str(), to, candidate.c_str(), 0) == 0 ? 0 : errno;
    });
    if (err == 0) {
      struct stat linked;
      if (::fstatat(to, tempName.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(linked, identity)) {
        discard();  // the name was swapped meanwhile
        RaiseInOutError(32);
      }
      putInPlace();
      // Renaming a name over another name of the same file leaves both.
      if (exists && SameFile(old, identity)) discard();
      return;
    }
    if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP && err != ENOSYS)
      RaiseErrno(err, shown);
    // A file system without hard links, or a backup on another one: copied.
  }
  int fd = -1;
  int err = posix::TryTempNames("", "CPY", tempName, [&](const std::string& candidate) {
    fd = OpenAt(to, candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd < 0 ? errno : 0;
  });
  if (err != 0) RaiseErrno(err, shown);
  TFileHandle copy(fd);
  try {
    struct stat source;
    if (::fstat(Fd(input), &source) != 0) RaiseErrno(errno);
    // The copy is the file's own text: it gets the file's owner and mode.
    TakePermissions(copy, input, identity);
    posix::FillDestination(Fd(input), source, copy);  // closes copy
  } catch (...) {
    discard();
    throw;
  }
  putInPlace();
}

namespace {

// Rewrites the open file fd from source in place and removes its mark once
// the rewrite is whole. Closes file.
void RewriteInPlace(int source, TFileHandle& file, const std::string& sourceName, bool mark) {
  struct stat st;
  if (::fstat(source, &st) != 0) RaiseErrno(errno);
  // File systems without such attributes are rewritten without the mark.
  const bool marked =
      mark && ::fsetxattr(Fd(file), kRewriteMark, sourceName.data(), sourceName.size(), 0) == 0;
  int keep = marked ? ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0) : -1;
  posix::FillDestination(source, st, file);
  if (keep >= 0) {
    ::fremovexattr(keep, kRewriteMark);
    (void)posix::CloseDescriptor(keep);  // the file was closed and checked already
  }
}

// Opens the file name of folder for writing in place; it must still be the
// file identity names.
TFileHandle OpenToRewrite(const TFolder& folder, const std::string& name, const struct stat& expected) {
  const int fd = OpenAt(FolderFd(folder), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) RaiseErrno(errno == ELOOP ? EWOULDBLOCK : errno, folder.Path() + name);
  TFileHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno);
  if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) RaiseInOutError(32);
  return file;
}

}  // namespace

bool RewriteCutShort(TFileHandle& input) { return ::fgetxattr(Fd(input), kRewriteMark, nullptr, 0) > 0; }

namespace {

// True for a name the tool gives its temporary files: "CPY", 1 to 4
// upper-case hexadecimal digits, ".tmp".
bool IsTempName(std::string_view name) {
  if (name.size() < 8 || name.size() > 11 || name.substr(0, 3) != "CPY" ||
      name.substr(name.size() - 4) != ".tmp")
    return false;
  for (char c : name.substr(3, name.size() - 7))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

void FinishCutShortRewrite(const TFolder& folder, const std::string& name, TFileHandle& input) {
  char value[4096];
  const ssize_t n = ::fgetxattr(Fd(input), kRewriteMark, value, sizeof value);
  if (n < 0 && errno == ENODATA) return;
  // A mark that cannot be honoured safely stops the fix: the file stays as
  // the cut left it, and the result beside it.
  if (n <= 0) RaiseInOutError(32);
  const std::string path(value, static_cast<std::size_t>(n));
  const std::string::size_type slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || !IsTempName(path.substr(slash + 1)))
    RaiseInOutError(32);
  const std::string leaf = path.substr(slash + 1);
  const int dir = OpenAt(AT_FDCWD, path.substr(0, slash + 1), O_RDONLY | O_DIRECTORY);
  if (dir < 0) RaiseInOutError(32);
  const TFileHandle tempFolder(dir);
  const int fd = OpenAt(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) RaiseInOutError(32);
  TFileHandle temp(fd);
  // Only a temporary file as this user's runs make them, for a file of this
  // user's: of one name, readable by the user alone.
  struct stat tempStat, held;
  if (::fstat(fd, &tempStat) != 0 || ::fstat(Fd(input), &held) != 0) RaiseErrno(errno);
  if (!S_ISREG(tempStat.st_mode) || tempStat.st_nlink != 1 || (tempStat.st_mode & 0777) != 0600 ||
      tempStat.st_uid != ::geteuid() || held.st_uid != ::geteuid())
    RaiseInOutError(32);
  if (int err = posix::LockDescriptor(Fd(input), LOCK_EX)) RaiseErrno(err);
  TFileHandle file = OpenToRewrite(folder, name, held);
  RewriteInPlace(fd, file, path, false);
  if (::fremovexattr(Fd(input), kRewriteMark) != 0 && errno != ENODATA) RaiseErrno(errno);
  if (::unlinkat(dir, leaf.c_str(), 0) != 0) RaiseErrno(errno, path);
}

void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle&, const TFileIdentity& identity,
               const std::string& tempName, TFileHandle& temp, TReplaceWay way) {
  // The input stays held, under its lock, until the caller lets it go.
  if (way == TReplaceWay::rwRename) {
    CloseWritten(temp);
    RenameAt(folder, tempName, name);
    return;
  }
  struct stat expected {};
  expected.st_dev = static_cast<dev_t>(identity.Device);
  expected.st_ino = static_cast<ino_t>(identity.Inode);
  TFileHandle file = OpenToRewrite(folder, name, expected);
  RewriteInPlace(Fd(temp), file, FullPathName(folder.Path() + tempName), true);
  CloseWritten(temp);
  DeleteAt(folder, tempName);
}

}  // namespace vantrim::platform
