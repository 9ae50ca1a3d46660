// POSIX backend of the platform seam: the rewrite in place of a changed file
// that cannot be replaced by another (several names; an owner, group or
// attribute the user cannot give), and the mark that lets the next run finish
// one that a kill cut short.
//
// While the rewrite runs, the file carries the mark kRewriteMark naming its
// temporary file (by its name in the folder of the name being fixed, its
// device and inode), and the temporary file carries kResultMark naming the
// file (device, inode) and the size it had. Anyone who may write the file may
// write its mark, but only the running user (or root) may write the temporary
// file's: a mark is honoured only when the two agree, so it cannot lead a run
// to another file's result, and only while the file is still as a cut leaves
// it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"

namespace vantrim::platform {

using posix::Fd;
using posix::FolderFd;
using posix::OpenAt;
using posix::RaiseErrno;

namespace posix {

TFileHandle OpenToRewrite(const TFolder& folder, const std::string& name, std::uint64_t device,
                          std::uint64_t inode) {
  // An opening for writing breaks the read leases on the file, and is refused
  // while they are let go: a lease of this run's own (another name of the file,
  // opened ahead) goes at once, and a holder that takes longer is another
  // opener, refused with 32. O_NONBLOCK: a pipe swapped in must not hang it.
  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd = OpenAt(FolderFd(folder), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    err = fd < 0 ? errno : 0;
    if (err != EWOULDBLOCK) break;
    const timespec pause{0, 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if (fd < 0) RaiseErrno(err == ELOOP ? EWOULDBLOCK : err, folder.Path() + name);
  TFileHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno);
  if (st.st_dev != device || st.st_ino != inode) RaiseInOutError(32);
  return file;
}

}  // namespace posix

namespace {

// Drops from the rewritten file (open as fd, with permission bits mode before)
// the set-ID bits a change of content drops; the system drops them itself for
// a writer other than root (who may not change the mode of another's file),
// and a file capability for every writer.
void DropSetIdBits(int fd, mode_t mode) {
  const mode_t changed = posix::ChangedMode(mode);
  if (changed != mode && ::fchmod(fd, changed) != 0 && errno != EPERM) RaiseErrno(errno);
}

// Reads numbers separated by single blanks from text into out; false unless
// text holds exactly count of them.
bool ReadNumbers(std::string_view text, std::uint64_t* out, int count) {
  const char* at = text.data();
  const char* end = at + text.size();
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (at == end || *at++ != ' ')) return false;
    const auto [next, error] = std::from_chars(at, end, out[i]);
    if (error != std::errc() || next == at) return false;
    at = next;
  }
  return at == end;
}

// The value of attribute name of fd as text; empty when it has none.
std::string Attribute(int fd, const char* name) {
  char value[256];
  const ssize_t n = posix::GetAttribute(fd, name, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

// Writes source over the open file (which it closes) and drops what a change
// drops; the file's mark, when marked, goes once that is done.
void Overwrite(int source, const struct stat& sourceStat, TFileHandle& file, mode_t mode, bool marked) {
  const int keep = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  if (keep < 0) RaiseErrno(errno);
  const TFileHandle kept(keep);
  posix::FillDestination(source, sourceStat, file);
  DropSetIdBits(keep, mode);
  // Should the mark stay, the temporary file must too: the next run finishes
  // the rewrite again from it.
  if (marked && posix::RemoveAttribute(keep, posix::kRewriteMark) != 0 && errno != posix::kNoAttribute)
    RaiseErrno(errno);
}

// True when the bytes [from, to) of the two open files are the same.
bool SameBytes(int a, int b, std::uint64_t from, std::uint64_t to) {
  char left[64 * 1024], right[64 * 1024];
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof left, to - from));
    const ssize_t got = ::pread(a, left, want, static_cast<off_t>(from));
    if (got <= 0 || ::pread(b, right, static_cast<std::size_t>(got), static_cast<off_t>(from)) != got ||
        std::string_view(left, static_cast<std::size_t>(got)) !=
            std::string_view(right, static_cast<std::size_t>(got)))
      return false;
    from += static_cast<std::uint64_t>(got);
  }
  return true;
}

// True when a file of size bytes (open as file) is as a rewrite from the
// result (open as result, of newSize bytes) over a file of oldSize bytes can
// leave it when cut short: of the old size (the result written over its
// start), of the new one once cut to it, or in between where the result
// grows it, with the result's bytes beyond the old size. A line appended
// since shows; a change within the old size does not.
bool AsACutLeavesIt(int file, std::uint64_t size, int result, std::uint64_t newSize, std::uint64_t oldSize) {
  if (size == oldSize || (size == newSize && newSize < oldSize)) return true;
  return size > oldSize && size <= newSize && SameBytes(file, result, oldSize, size);
}

}  // namespace

namespace posix {

void RewriteFromTemp(const TFolder& folder, const std::string& name, TFileHandle& input,
                     const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp,
                     const std::function<void()>& begins) {
  // This process's own opening for writing would break the lease: the lease
  // is looked at a last time and let go.
  CheckNoWriterSince(input, identity);
  if (identity.Leased) ReleaseLease(Fd(input));
  TFileHandle file = OpenToRewrite(folder, name, identity.Device, identity.Inode);
  struct stat source, target;
  if (::fstat(Fd(temp), &source) != 0 || ::fstat(Fd(file), &target) != 0) RaiseErrno(errno);
  ReserveSpace(Fd(file), source.st_size, target);
  if (begins) begins();
  // Both marks, or none where the file system takes no such attributes: the
  // file is then rewritten without one.
  const std::string result = std::to_string(target.st_dev) + " " + std::to_string(target.st_ino) + " " +
                             std::to_string(target.st_size);
  const std::string mark =
      tempName + " " + std::to_string(source.st_dev) + " " + std::to_string(source.st_ino);
  const bool marked = posix::SetAttribute(Fd(temp), kResultMark, result.data(), result.size()) == 0 &&
                      posix::SetAttribute(Fd(file), kRewriteMark, mark.data(), mark.size()) == 0;
  // The marks are on the disk before the first byte of the file is written
  // over: after a power cut in the middle, the next run finds them.
  if (marked) {
    StoreWhole(Fd(temp));
    StoreWhole(Fd(file));
  }
  Overwrite(Fd(temp), source, file, target.st_mode & 07777, marked);
}

}  // namespace posix

bool RewriteCutShort(TFileHandle& input) {
  return posix::GetAttribute(Fd(input), posix::kRewriteMark, nullptr, 0) > 0;
}

void FinishCutShortRewrite(const TFolder& folder, const std::string& name, TFileHandle& input) {
  char value[256];
  const ssize_t n = posix::GetAttribute(Fd(input), posix::kRewriteMark, value, sizeof value);
  if (n < 0 && (errno == posix::kNoAttribute || errno == ENOTSUP)) return;
  // A mark that cannot be honoured stops the fix, before anything is copied,
  // removed or overwritten: the file stays as it is, and so does whatever the
  // mark names.
  if (n <= 0) RaiseInOutError(32);
  const std::string_view mark(value, static_cast<std::size_t>(n));
  const std::string leaf(mark.substr(0, mark.find(' ')));
  std::uint64_t named[2];
  if (!IsTempName(leaf) || leaf.size() == mark.size() ||
      !ReadNumbers(mark.substr(leaf.size() + 1), named, 2))
    RaiseInOutError(32);
  // A temporary file as this user's runs make them, in this folder, never
  // through a link: of one name, readable by the user alone, the one named.
  const int dir = FolderFd(folder);
  struct stat tempStat, held;
  auto ours = [&](const struct stat& st) {
    return st.st_mode == (S_IFREG | 0600) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
           st.st_dev == named[0] && st.st_ino == named[1];
  };
  if (::fstatat(dir, leaf.c_str(), &tempStat, AT_SYMLINK_NOFOLLOW) != 0 || !ours(tempStat))
    RaiseInOutError(32);
  const int fd = OpenAt(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) RaiseInOutError(32);
  const TFileHandle temp(fd);
  if (::fstat(fd, &tempStat) != 0 || ::fstat(Fd(input), &held) != 0) RaiseErrno(errno);
  // Made for this very file, and the file still as the cut left it.
  std::uint64_t result[3];
  if (!ours(tempStat) || !ReadNumbers(Attribute(fd, posix::kResultMark), result, 3) ||
      result[0] != held.st_dev || result[1] != held.st_ino ||
      !AsACutLeavesIt(Fd(input), static_cast<std::uint64_t>(held.st_size), fd,
                      static_cast<std::uint64_t>(tempStat.st_size), result[2]))
    RaiseInOutError(32);
  if (int err = posix::LockDescriptor(Fd(input), LOCK_EX)) RaiseErrno(err);
  posix::ReleaseLease(Fd(input));  // this process writes the file now
  TFileHandle file = posix::OpenToRewrite(folder, name, held.st_dev, held.st_ino);
  Overwrite(fd, tempStat, file, held.st_mode & 07777, false);
  // The mark goes first: a cut from here on leaves a temporary file only.
  if (posix::RemoveAttribute(Fd(input), posix::kRewriteMark) != 0 && errno != posix::kNoAttribute)
    RaiseErrno(errno);
  struct stat still;
  if (::fstatat(dir, leaf.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && still.st_dev == tempStat.st_dev &&
      still.st_ino == tempStat.st_ino && ::unlinkat(dir, leaf.c_str(), 0) != 0)
    RaiseErrno(errno, folder.Path() + leaf);
}

}  // namespace vantrim::platform
