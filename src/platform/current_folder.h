// The full path of a relative name where the current folder may be gone.
#pragma once

#include <optional>
#include <string>

namespace vantrim::platform {

// FullPathName of name, or nothing when name is relative and the current
// folder has no path: it was removed, or lies outside the process's root. On
// POSIX the shell's PWD gives the path of a current folder that the system
// cannot name, provided PWD names that very folder (the same device and inode
// as "."). On Windows every current folder has a path and name is resolved as
// FullPathName resolves it.
std::optional<std::string> TryFullPathName(const std::string& name);

}  // namespace vantrim::platform
