// The Win32 backend's shared pieces: <windows.h> without the macros that clash
// with the seam's own names, and the raising of a Windows error. Included by the
// platform_win32.cpp and win32_*.cpp files only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The seam declares functions of these names; the Win32 services are called by
// their A names with :: qualification instead.
#undef CreateFile
#undef GetCommandLine
#undef GetModuleFileName

#include "platform/platform.h"

namespace vantrim::platform::win32 {

// The code EInOutError carries for a Windows error: the system's own code,
// except that a full disk (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) is 101.
int ErrorCode(DWORD error);

// Raises EInOutError for error.
[[noreturn]] void RaiseError(DWORD error);

// Raises EInOutError for GetLastError().
[[noreturn]] void RaiseLastError();

// Writes all size bytes to handle, in pieces of at most chunk bytes. Returns
// ERROR_SUCCESS or the error that stopped it.
DWORD WriteAll(HANDLE handle, const void* data, std::size_t size, DWORD chunk);

// The system handle of an open file.
inline HANDLE HandleOf(const TFileHandle& file) { return reinterpret_cast<HANDLE>(file.Get()); }

// Owner of one FindFirstFileA listing.
class TFindHandle {
 public:
  TFindHandle(const std::string& pattern, WIN32_FIND_DATAA& data)
      : Handle(::FindFirstFileA(pattern.c_str(), &data)) {}
  TFindHandle(const TFindHandle&) = delete;
  TFindHandle& operator=(const TFindHandle&) = delete;
  ~TFindHandle() {
    if (IsOpen()) ::FindClose(Handle);
  }
  bool IsOpen() const { return Handle != INVALID_HANDLE_VALUE; }
  bool Next(WIN32_FIND_DATAA& data) { return ::FindNextFileA(Handle, &data) != 0; }

 private:
  HANDLE Handle;
};

// What the system says of an open file; raises when it says nothing.
BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE file);

// The identity of a file from what the system says of it: the volume's serial
// number and the file's index stand for the device and the inode.
TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);

// An entry opened by name as itself (a reparse point at the name is opened,
// not followed).
struct TOpenedEntry {
  TFileHandle File;  // not open when the opening failed (GetLastError tells why)
  BY_HANDLE_FILE_INFORMATION Info{};
  // The entry is a link: a reparse point, or (Wine, which shows a symbolic
  // link as the file it leads to and opens that) a file the system found
  // under another path than folder's followed by the name.
  bool ThroughLink = false;
};

// Opens the entry name of the folder held as folder (null: not held, so no
// path is compared) with CreateFileA's access, sharing and flags, to which
// FILE_FLAG_OPEN_REPARSE_POINT is added. folderPath is the folder's path.
TOpenedEntry OpenEntry(HANDLE folder, const std::string& folderPath, const std::string& name, DWORD access,
                       DWORD share, DWORD flags);

// The index just past the last backslash or slash of path that is a
// character of its own (see AfterLastDelimiter), 0 when there is none.
std::size_t AfterLastSeparator(std::string_view path);

// Grows the allocation of the open file to size bytes without changing its
// size or content (never shrinks it). Returns ERROR_SUCCESS or the system's
// error, ERROR_CALL_NOT_IMPLEMENTED and the like where it cannot.
DWORD GrowAllocation(HANDLE file, std::uint64_t size);

}  // namespace vantrim::platform::win32
