// Pieces of the POSIX file backend shared by its files (platform_posix.cpp,
// posix_folder.cpp, posix_replace.cpp, posix_rewrite.cpp) and by no one else.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix_system.h"
#include "platform/temp_names.h"

namespace vantrim::platform::posix {

inline int Fd(const TFileHandle& file) { return static_cast<int>(file.Get()); }

// openat of name in folder (a descriptor, or AT_FDCWD) with close-on-exec and
// no controlling terminal, tried again when a signal interrupts it. Returns
// -1 with errno set.
int OpenAt(int folder, const std::string& name, int flags, mode_t mode = 0);

// The descriptor of an open folder.
int FolderFd(const TFolder& folder);

// The identity that a file's status gives.
void IdentityOf(const struct stat& st, TFileIdentity& identity);

// Takes the flock lock without waiting. Returns the errno of a refusal, 0 on
// success.
int LockDescriptor(int fd, int operation);

// Copies the bytes of source to destination from offset 0, in the kernel where
// it can, and returns how many were copied.
std::uint64_t CopyBytes(int source, int destination);

// Reserves the blocks for size bytes of destination without changing its size
// or content (or, where the file system cannot, checks the free space), so that
// a full disk is found before the old content is touched.
void ReserveSpace(int destination, off_t size, const struct stat& current);

// Stores the file fd on the disk with all of its metadata, its extended
// attributes too, before it returns (fsync).
void StoreWhole(int fd);

// The copy onto an opened destination: reserve (or check) the space for
// sourceStat's size, overwrite from the start, cut to the new length, take the
// source's modification time, store it on the disk, close. A full disk is
// found before the old content is touched.
void FillDestination(int source, const struct stat& sourceStat, TFileHandle& destination);

// The extended attributes of the tool's own, which no file ever takes from
// another: the mark a file carries while it is rewritten in place, naming the
// temporary file that holds its result, and the record on that temporary file
// of the file it is the result of.
inline constexpr const char* kRewriteMark = "user.vantrim.rewrite";
inline constexpr const char* kResultMark = "user.vantrim.result";

// The permission bits of a file whose content changed: without set-user-ID,
// and without set-group-ID where group execute is set, as the system drops
// them when anyone but root writes a file.
inline mode_t ChangedMode(mode_t mode) {
  mode &= static_cast<mode_t>(~S_ISUID);
  if (mode & S_IXGRP) mode &= static_cast<mode_t>(~S_ISGID);
  return mode;
}

// Opens the file name of folder for writing in place; it must still be the
// file of device and inode (32 otherwise).
TFileHandle OpenToRewrite(const TFolder& folder, const std::string& name, std::uint64_t device,
                          std::uint64_t inode);

// Rewrites the file name of folder (open for reading as input, the file of
// identity) in place from the complete temporary file tempName (open as temp),
// marked as cut short while it runs. The temporary file stays. begins is
// called (when set) just before the file is first changed: its mark.
void RewriteFromTemp(const TFolder& folder, const std::string& name, TFileHandle& input,
                     const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp,
                     const std::function<void()>& begins = {});

// platform::TryTempNames with EEXIST for a name that exists.
template <typename TAttempt>
int TryTempNames(const std::string& subfolder, std::string_view prefix, std::string& name,
                 TAttempt attempt) {
  return platform::TryTempNames(subfolder, prefix, name, EEXIST, attempt);
}

}  // namespace vantrim::platform::posix
