// Pieces of the POSIX file backend shared by platform_posix.cpp and
// posix_replace.cpp only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vantrim::platform::posix {

inline int Fd(const TFileHandle& file) { return static_cast<int>(file.Get()); }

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

// Tries the names folder + subfolder + prefix + 1 to 4 hexadecimal digits +
// ".tmp" in turn, calling attempt(name) until it returns something other than
// EEXIST; returns that result (0 for success) and the name tried last. Gives up
// with EEXIST once every number was taken.
template <typename TAttempt>
int TryTempNames(const std::string& subfolder, const std::string& prefix, std::string& name,
                 TAttempt attempt);

// The next number for a temporary name: different for every call of the
// process, and from run to run.
unsigned NextTempNumber();

template <typename TAttempt>
int TryTempNames(const std::string& subfolder, const std::string& prefix, std::string& name,
                 TAttempt attempt) {
  constexpr unsigned kNumbers = 0xFFFF;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    unsigned number = NextTempNumber() % kNumbers + 1;
    char digits[5];
    int length = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (number >> shift) & 15;
      if (digit != 0 || length > 0 || shift == 0) digits[length++] = kHex[digit];
    }
    name = subfolder + prefix + std::string(digits, static_cast<std::size_t>(length)) + ".tmp";
    int err = attempt(name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

}  // namespace vantrim::platform::posix
