// The POSIX backend's translation of errno values into the Windows error codes
// that EInOutError carries. Shared by the posix_*.cpp files only.
#pragma once

#include <string>

namespace vantrim::platform::posix {

// The Windows error code for errno value err. ENOENT gives 2, or 3 when path is
// given and its folder part does not exist; a held flock lock (EWOULDBLOCK)
// gives 32.
int WindowsErrorCode(int err, const std::string* path = nullptr);

// Raises EInOutError with the code of err met on path.
[[noreturn]] void RaiseErrno(int err, const std::string& path);

// Raises EInOutError with the code of err met on an open file.
[[noreturn]] void RaiseErrno(int err);

// Closes fd, retrying nothing: after close the descriptor is gone whatever the
// result. Returns the errno of a failed close, 0 on success.
[[nodiscard]] int CloseDescriptor(int fd);

}  // namespace vantrim::platform::posix
