// Pieces of the POSIX file backend shared by platform_posix.cpp and
// posix_replace.cpp only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/platform.h"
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

// The copy onto an opened destination: reserve (or check) the space for
// sourceStat's size, overwrite from the start, cut to the new length, take the
// source's modification time, close. A full disk is found before the old
// content is touched.
void FillDestination(int source, const struct stat& sourceStat, TFileHandle& destination);

// platform::TryTempNames with EEXIST for a name that exists.
template <typename TAttempt>
int TryTempNames(const std::string& subfolder, const std::string& prefix, std::string& name,
                 TAttempt attempt) {
  return platform::TryTempNames(subfolder, prefix, name, EEXIST, attempt);
}

}  // namespace vantrim::platform::posix
