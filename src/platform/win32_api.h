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

// The seam declares functions of these names; the Win32 services are called by
// their A names with :: qualification instead.
#undef CopyFile
#undef CreateFile
#undef DeleteFile
#undef GetCommandLine
#undef GetModuleFileName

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

}  // namespace vantrim::platform::win32
