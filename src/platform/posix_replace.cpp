// POSIX backend of the platform seam: side files and the replacement of a
// changed file. Every file the tool writes beside a file is a new regular file
// of its own, created exclusively and put in place by a rename, so that an old
// entry of that name (a stale file, a symbolic or hard link) is replaced and
// never written through. A changed file of one name is put in place by
// exchanging it with the file, so that the file never lacks its name and the
// original that comes back can be checked, and then kept as the backup.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"
#include "platform/posix_replace.h"
#include "platform/replace_steps.h"

namespace vantrim::platform {

using posix::Fd;
using posix::FolderFd;
using posix::OpenAt;
using posix::RaiseErrno;

namespace {

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kCapability = "security.capability";

// The status of the entry name of folder itself (a link is not followed);
// false when there is none.
bool EntryStatus(int folder, const std::string& name, const std::string& shown, struct stat& st) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) RaiseErrno(errno, shown);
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

// Gives destination the extended attributes of source: its access list exactly
// (one that destination inherited from its folder goes when source has none)
// and every other one but the tool's own marks and a file capability, which a
// change of content drops. False when one of them cannot be given.
bool CopyExtendedAttributes(int source, int destination) {
  std::vector<char> names;
  // A file system without attributes has none to give; a system that cannot
  // tell may hide an access list, which the new file would lose.
  ssize_t size = posix::ListAttributes(source, nullptr, 0);
  if (size < 0 && errno != ENOTSUP) return false;
  if (size > 0) {
    names.resize(static_cast<std::size_t>(size));
    size = posix::ListAttributes(source, names.data(), names.size());
    if (size < 0) return false;
  }
  bool accessList = false;
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
    const std::string_view named(name);
    if (named == posix::kRewriteMark || named == posix::kResultMark || named == kCapability) continue;
    accessList = accessList || named == kAccessList;
    ssize_t length = posix::GetAttribute(source, name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    length = posix::GetAttribute(source, name, value.data(), value.size());
    if (length < 0 ||
        posix::SetAttribute(destination, name, value.data(), static_cast<std::size_t>(length)) != 0)
      return false;
  }
  return accessList || posix::RemoveAttribute(destination, kAccessList) == 0 ||
         errno == posix::kNoAttribute || errno == ENOTSUP;
}

struct TOwnership {
  bool Owner, Group;  // each as the source's
};

// Gives the new file fd the source's owner and group, where the user may; a
// member of the source's group may still give that alone. Compared with what
// the file has, since a folder with set-group-ID gives new files its group.
TOwnership GiveOwner(int fd, const TFileIdentity& source, bool groupAlone) {
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno);
  if (st.st_uid == source.Owner && st.st_gid == source.Group) return {true, true};
  if (::fchown(fd, source.Owner, source.Group) == 0) return {true, true};
  if (errno != EPERM) RaiseErrno(errno);
  const bool group =
      st.st_gid == source.Group || (groupAlone && ::fchown(fd, static_cast<uid_t>(-1), source.Group) == 0);
  return {st.st_uid == source.Owner, group};
}

// Makes a temporary file that was being given the file's attributes the
// user's own again, readable by the user alone, as a rewrite in place needs.
void TakeBackTemp(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno);
  if (st.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), static_cast<gid_t>(-1)) != 0) RaiseErrno(errno);
  if (posix::RemoveAttribute(fd, kAccessList) != 0 && errno != posix::kNoAttribute && errno != ENOTSUP)
    RaiseErrno(errno);
  if (::fchmod(fd, 0600) != 0) RaiseErrno(errno);
}

// Closes a file this run wrote, reporting a deferred write error.
void CloseWritten(TFileHandle& file) { CloseFile(file); }

// Gives the entry name of the folder from a second name under a new
// temporary name in the folder to, set as linked. Returns 0 or the errno.
int LinkUnderTempName(int from, const std::string& name, int to, std::string& linked) {
  return posix::TryTempNames("", kTempPrefix, linked, [&](const std::string& candidate) {
    return ::linkat(from, name.c_str(), to, candidate.c_str(), 0) == 0 ? 0 : errno;
  });
}

// Puts the new entry from of the folder dir in place under to, which an
// entry holds when taken, keeping that entry under a new temporary name, which
// is returned ("" when nothing was kept): exchanged with from, or where the
// system cannot exchange, given a second name first; where it cannot have one
// either (no hard links), it is replaced, as a rename does. Never follows a
// link at to.
std::string PutInPlaceKeepingIn(int dir, const std::string& from, const std::string& to, bool taken,
                                const std::string& shown) {
  // An entry gone from to meanwhile leaves the exchange nothing to exchange.
  const int err = taken ? posix::ExchangeEntries(dir, from, to) : ENOENT;
  if (err == 0) return from;
  if (err != ENOENT && err != EINVAL) RaiseErrno(err, shown);
  std::string kept;
  struct stat st;
  if (err == EINVAL && EntryStatus(dir, to, shown, st) && LinkUnderTempName(dir, to, dir, kept) != 0)
    kept.clear();
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
    const int renamed = errno;
    if (!kept.empty()) ::unlinkat(dir, kept.c_str(), 0);
    RaiseErrno(renamed, shown);
  }
  return kept;
}

}  // namespace

bool CheckReplaceableAt(const TFolder& folder, const std::string& name, bool needed) {
  struct stat st;
  if (::fstatat(FolderFd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name longer than the file system allows holds nothing: a clean file
    // has no side file to remove there.
    if (errno == ENOENT || (errno == ENAMETOOLONG && !needed)) return false;
    RaiseErrno(errno, folder.Path() + name);
  }
  if (!Replaceable(st)) RaiseErrno(EACCES, folder.Path() + name);
  return true;
}

TFileHandle CreateTempFileAt(const TFolder& folder, const std::string& subfolder, std::string_view prefix,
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
  // A file of the user's own where the owner cannot be given.
  const TOwnership given = GiveOwner(Fd(file), source, true);
  mode_t mode = source.Mode & 0777;
  // Members of a group the file could not be given must not read it.
  if (!given.Group) mode &= static_cast<mode_t>(~070);
  if (!CopyExtendedAttributes(Fd(input), Fd(file))) mode &= 0700;
  if (::fchmod(Fd(file), mode) != 0) RaiseErrno(errno);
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
  const TOwnership given = GiveOwner(fd, identity, false);
  if (!given.Owner || !given.Group) return TReplaceWay::rwCopyInPlace;
  if (!CopyExtendedAttributes(Fd(input), fd) || !posix::CopyInodeFlags(Fd(input), fd)) {
    TakeBackTemp(fd);
    return TReplaceWay::rwCopyInPlace;
  }
  // Last, since giving the owner and the access list changes the mode.
  if (::fchmod(fd, posix::ChangedMode(identity.Mode)) != 0) RaiseErrno(errno);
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
  if (!EntryStatus(FolderFd(folder), name, folder.Path() + name, st) || !S_ISREG(st.st_mode))
    RaiseInOutError(32);
  posix::IdentityOf(st, now);
  if (!now.SameContentAs(identity)) RaiseInOutError(32);
}

void WatchForWriters(TFileHandle& input, TFileIdentity& identity) {
  bool leased = false;
  if (int err = posix::TakeReadLease(Fd(input), leased)) RaiseErrno(err);
  identity.Leased = leased;
}

void CheckNoWriterSince(TFileHandle& input, const TFileIdentity& identity) {
  if (identity.Leased && !posix::LeaseIntact(Fd(input))) RaiseInOutError(32);
}

void CheckWritableAt(const TFolder& folder, const std::string& name, TFileHandle& input) {
  // The system's own test of the running user's access (mode, access list, a
  // read-only mount, an immutable file), which root passes but for the last;
  // an append-only file it lets through, so the file's flags are asked too.
  const std::string shown = folder.Path() + name;
  if (::faccessat(FolderFd(folder), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    RaiseErrno(errno == ENOENT ? EWOULDBLOCK : errno, shown);
  if (posix::FlagsRefuseWriting(Fd(input))) RaiseErrno(EPERM, shown);
}

namespace {

// Where a backup name (relative to folder) puts the backup, checked: the
// folder of the name, entered part by part without following a link (a link
// planted at that name must not lead the backup elsewhere), and what the name
// holds now, which must be a file, a link or nothing.
struct TBackupTarget {
  TFileHandle Opened;  // the folder of a name with a folder part of its own
  int Folder = -1;     // the descriptor of the folder the backup goes in
  std::string Leaf;
  std::string Shown;
  bool Exists = false;
  struct stat Old {};
};

TBackupTarget BackupTarget(const TFolder& folder, const std::string& name, const std::string& backupName) {
  TBackupTarget target;
  const std::string backupFolder = FolderOfName(backupName);
  target.Leaf = backupName.substr(backupFolder.size());
  target.Shown = folder.Path() + backupName;
  std::string::size_type from = 0;
  while (from < backupFolder.size()) {
    std::string::size_type slash = backupFolder.find('/', from);
    if (slash == std::string::npos) slash = backupFolder.size();
    const std::string part = backupFolder.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    const int fd = OpenAt(target.Opened.IsOpen() ? Fd(target.Opened) : FolderFd(folder), part,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) RaiseErrno(errno == ELOOP ? EACCES : errno, target.Shown);
    target.Opened = TFileHandle(fd);
  }
  target.Folder = target.Opened.IsOpen() ? Fd(target.Opened) : FolderFd(folder);
  target.Exists = EntryStatus(target.Folder, target.Leaf, target.Shown, target.Old);
  if (target.Exists && !Replaceable(target.Old)) RaiseErrno(EACCES, target.Shown);
  if (target.Leaf == name) {
    // The same name reached another way (a prefix such as "./" or
    // "sub/../"): the file would be its own backup.
    bool same = !target.Opened.IsOpen();
    struct stat here, there;
    if (!same) {
      if (::fstat(FolderFd(folder), &here) != 0 || ::fstat(target.Folder, &there) != 0) RaiseErrno(errno);
      same = here.st_dev == there.st_dev && here.st_ino == there.st_ino;
    }
    if (same) RaiseErrno(EACCES, target.Shown);
  }
  return target;
}

// Refuses (as the rename would) a backup folder that is append-only or
// immutable before anything is made in it: a new name can come into such a
// folder, but a copy or second name made there under a temporary name could
// neither take the backup's name nor go again.
void CheckRenamesIn(const TBackupTarget& target) {
  if (posix::FlagsRefuseWriting(target.Folder)) RaiseErrno(EPERM, target.Shown);
}

// Puts the new file tempName of the target's folder in place under the
// backup's name, an earlier entry there kept as PutInPlaceKeepingIn keeps it,
// and returns the name it is kept under; removes the new file again when that
// fails.
std::string PutBackupInPlace(const TBackupTarget& target, const std::string& tempName) {
  try {
    return PutInPlaceKeepingIn(target.Folder, tempName, target.Leaf, target.Exists, target.Shown);
  } catch (...) {
    ::unlinkat(target.Folder, tempName.c_str(), 0);
    throw;
  }
}

// Makes the backup a copy of the file as read (open as input), with the file's
// owner and permission bits, written under a new name and renamed into place;
// returns the name an earlier entry is kept under, as PutBackupInPlace.
std::string CopyToBackup(const TBackupTarget& target, TFileHandle& input, const TFileIdentity& identity) {
  CheckRenamesIn(target);
  std::string tempName;
  int fd = -1;
  const int err = posix::TryTempNames("", kTempPrefix, tempName, [&](const std::string& candidate) {
    fd = OpenAt(target.Folder, candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd < 0 ? errno : 0;
  });
  if (err != 0) RaiseErrno(err, target.Shown);
  TFileHandle copy(fd);
  try {
    struct stat source;
    if (::fstat(Fd(input), &source) != 0) RaiseErrno(errno);
    TakePermissions(copy, input, identity);
    posix::FillDestination(Fd(input), source, copy);  // closes copy
  } catch (...) {
    ::unlinkat(target.Folder, tempName.c_str(), 0);
    throw;
  }
  return PutBackupInPlace(target, tempName);
}

}  // namespace

void CheckBackupAt(const TFolder& folder, const std::string& name, const TFileIdentity&,
                   const std::string& backupName) {
  (void)BackupTarget(folder, name, backupName);
}

std::string MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                         const TFileIdentity& identity, const std::string& backupName, TReplaceWay way) {
  const TBackupTarget target = BackupTarget(folder, name, backupName);
  if (way == TReplaceWay::rwRename) {
    // The file is about to be replaced by another, so its own content can
    // stay on under the backup name: a second name for it, made under a new
    // name and renamed into place.
    CheckRenamesIn(target);
    std::string tempName;
    const int err = LinkUnderTempName(FolderFd(folder), name, target.Folder, tempName);
    if (err == 0) {
      struct stat linked;
      if (::fstatat(target.Folder, tempName.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameFile(linked, identity)) {
        ::unlinkat(target.Folder, tempName.c_str(), 0);  // the name was swapped meanwhile
        RaiseInOutError(32);
      }
      // A backup name that is already another name of the file holds the
      // backup as it is; the new name is what goes once the file holds its
      // result, or is taken back.
      if (target.Exists && SameFile(target.Old, identity)) return tempName;
      return PutBackupInPlace(target, tempName);
    }
    if (err != EXDEV && err != EPERM && err != EMLINK && !posix::Unsupported(err) && err != ENOSYS)
      RaiseErrno(err, target.Shown);
    // A file system without hard links, or a backup on another one: copied.
  }
  return CopyToBackup(target, input, identity);
}

void TakeBackBackupAt(const TFolder& folder, const std::string& name, const std::string& backupName,
                      const std::string& kept) {
  const TBackupTarget target = BackupTarget(folder, name, backupName);
  if (kept.empty()) {
    if (::unlinkat(target.Folder, target.Leaf.c_str(), 0) != 0) RaiseErrno(errno, target.Shown);
    return;
  }
  if (::renameat(target.Folder, kept.c_str(), target.Folder, target.Leaf.c_str()) != 0)
    RaiseErrno(errno, target.Shown);
  // Renaming a name over another name of the same file leaves both.
  ::unlinkat(target.Folder, kept.c_str(), 0);
}

void RemoveKeptBackupAt(const TFolder& folder, const std::string& name, const std::string& backupName,
                        const std::string& kept) {
  const TBackupTarget target = BackupTarget(folder, name, backupName);
  if (::unlinkat(target.Folder, kept.c_str(), 0) != 0) RaiseErrno(errno, target.Shown);
}

void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle& input,
               const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp, TReplaceWay way,
               const std::function<void()>& begins) {
  // The input stays held, under its lock, until the caller lets it go.
  if (way == TReplaceWay::rwRename) {
    CloseWritten(temp);
    CheckNoWriterSince(input, identity);
    RenameAt(folder, tempName, name);
    return;
  }
  posix::RewriteFromTemp(folder, name, input, identity, tempName, temp, begins);
  CloseWritten(temp);
  DeleteAt(folder, tempName);
}

namespace posix {

bool ExchangeAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                const TFileIdentity& identity, const std::string& tempName) {
  const int dir = FolderFd(folder);
  if (int err = posix::ExchangeEntries(dir, tempName, name)) {
    if (err == EINVAL) return false;
    RaiseErrno(err == ENOENT ? EWOULDBLOCK : err, folder.Path() + name);
  }
  // What came back must be the file that was read, which no writer has opened
  // since: otherwise another program has saved it anew or is writing it, and
  // the file is given back to it.
  struct stat st;
  TFileIdentity displaced;
  const bool read = ::fstatat(dir, tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (read) posix::IdentityOf(st, displaced);
  if (!read || !displaced.SameContentAs(identity) || (identity.Leased && !posix::LeaseIntact(Fd(input)))) {
    if (int err = posix::ExchangeEntries(dir, tempName, name)) RaiseErrno(err, folder.Path() + name);
    RaiseInOutError(32);
  }
  return true;
}

void KeepDisplacedAt(const TFolder& folder, const std::string& name, const std::string& displaced,
                     TFileHandle& input, const TFileIdentity& identity, const std::string& backupName) {
  const int dir = FolderFd(folder);
  // The file is its original again, and its result goes.
  auto undo = [&] {
    if (posix::ExchangeEntries(dir, displaced, name) == 0) ::unlinkat(dir, displaced.c_str(), 0);
  };
  int err = 0;
  try {
    const TBackupTarget target = BackupTarget(folder, name, backupName);
    if (::renameat(dir, displaced.c_str(), target.Folder, target.Leaf.c_str()) == 0) return;
    err = errno;
    if (err == EXDEV) {
      // Another file system: a copy of the file as read, then the original goes.
      const std::string kept = CopyToBackup(target, input, identity);
      ::unlinkat(dir, displaced.c_str(), 0);
      if (!kept.empty()) ::unlinkat(target.Folder, kept.c_str(), 0);  // the file holds its result
      return;
    }
  } catch (...) {
    undo();
    throw;
  }
  undo();
  RaiseErrno(err, folder.Path() + backupName);
}

}  // namespace posix


std::string PutInPlaceKeepingAt(const TFolder& folder, const std::string& from, const std::string& to,
                                bool taken) {
  return PutInPlaceKeepingIn(FolderFd(folder), from, to, taken, folder.Path() + to);
}

void ReplaceChangedFileAt(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  CheckReplacement(folder, replacement.Name, replacement.Input, replacement.Identity, replacement.BackupName);
  PutInPlaceAfterDeletedLines(folder, replacement, steps, [&](TReplaceSteps& told) {
    if (replacement.Way == TReplaceWay::rwRename &&
        posix::ExchangeAt(folder, replacement.Name, replacement.Input, replacement.Identity,
                          replacement.TempName)) {
      // The file holds its result; the original is under the temporary name,
      // to become the backup or go.
      told.ResultTaken();
      if (replacement.BackupName.empty()) {
        DeleteAt(folder, replacement.TempName);
        return;
      }
      posix::KeepDisplacedAt(folder, replacement.Name, replacement.TempName, replacement.Input,
                             replacement.Identity, replacement.BackupName);
      told.BackedUp();
      return;
    }
    BackUpAndPutResultInPlace(folder, replacement, told);
  });
}

}  // namespace vantrim::platform
