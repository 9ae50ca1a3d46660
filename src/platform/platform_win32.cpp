// Win32 backend of the platform seam: files and folders. Sharing is the
// system's own: every opening lets others read the file and nobody else write
// it, and a conflict fails with ERROR_SHARING_VIOLATION (32).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

namespace win32 {

int ErrorCode(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return 101;
  return static_cast<int>(error);
}

[[gnu::noinline]] void RaiseError(DWORD error) { RaiseInOutError(ErrorCode(error)); }

[[gnu::noinline]] void RaiseLastError() { RaiseInOutError(ErrorCode(::GetLastError())); }

DWORD WriteAll(HANDLE handle, const void* data, std::size_t size, DWORD chunk) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, chunk));
    DWORD put = 0;
    if (!::WriteFile(handle, next, piece, &put, nullptr)) return ::GetLastError();
    // A file system that takes nothing without an error is out of room.
    if (put == 0) return ERROR_DISK_FULL;
    next += put;
    size -= put;
  }
  return ERROR_SUCCESS;
}

BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) RaiseLastError();
  return info;
}

TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
  const std::uint64_t written =
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  TFileIdentity identity;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  identity.ModifiedSeconds = static_cast<std::int64_t>(written / kTicksPerSecond);
  identity.ModifiedNanoseconds = static_cast<std::int64_t>(written % kTicksPerSecond * 100);
  identity.Links = info.nNumberOfLinks;
  return identity;
}

namespace {

// The path the system resolved for an open file or folder, without its "\\?\"
// (or "\\?\UNC") prefix; "" when the system gives none.
std::string FinalPath(HANDLE handle) {
  std::string path(MAX_PATH, '\0');
  DWORD length = ::GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {
    path.resize(length);
    length = ::GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return path.replace(0, 8, "\\\\");
  if (path.rfind("\\\\?\\", 0) == 0) return path.erase(0, 4);
  return path;
}

}  // namespace

TOpenedEntry OpenEntry(HANDLE folder, const std::string& folderPath, const std::string& name, DWORD access,
                       DWORD share, DWORD flags) {
  TOpenedEntry entry;
  HANDLE handle = ::CreateFileA((folderPath + name).c_str(), access, share, nullptr, OPEN_EXISTING,
                                flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return entry;
  entry.File = TFileHandle(reinterpret_cast<std::intptr_t>(handle));
  entry.Info = InformationOf(handle);
  entry.ThroughLink = (entry.Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (entry.ThroughLink || folder == nullptr) return entry;
  const std::string there = FinalPath(folder);
  const std::string reached = FinalPath(handle);
  if (there.empty() || reached.empty()) return entry;  // nothing to compare
  // The name may hold "." parts or forward slashes: the path it names is
  // resolved as the system resolves it.
  const std::string expected = FullPathName(there + (EndsWithDelimiter(there) ? "" : "\\") + name);
  entry.ThroughLink = ::lstrcmpiA(expected.c_str(), reached.c_str()) != 0;
  return entry;
}

DWORD GrowAllocation(HANDLE file, std::uint64_t size) {
  FILE_STANDARD_INFO current;
  if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &current, sizeof current))
    return ::GetLastError();
  // A smaller allocation would cut the file: only ever grow it.
  if (size <= static_cast<std::uint64_t>(current.AllocationSize.QuadPart)) return ERROR_SUCCESS;
  FILE_ALLOCATION_INFO wanted;
  wanted.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(file, FileAllocationInfo, &wanted, sizeof wanted) ? ERROR_SUCCESS
                                                                                        : ::GetLastError();
}

}  // namespace win32

using win32::HandleOf;
using win32::RaiseLastError;
using win32::TFindHandle;

namespace {

constexpr DWORD kFileChunk = 1u << 30;

}  // namespace

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::CloseHandle(HandleOf(*this));
    Native = other.Release();
  }
  return *this;
}

TFileHandle::~TFileHandle() {
  if (IsOpen()) ::CloseHandle(HandleOf(*this));
}

namespace {

// The log's entry in its folder, which is held while the entry is opened so
// that the entry's path can be compared with the folder's own.
class TLogEntry {
 public:
  explicit TLogEntry(const std::string& path)
      : FolderPath(path.substr(0, win32::AfterLastSeparator(path))),
        Name(path.substr(FolderPath.size())),
        Folder(reinterpret_cast<std::intptr_t>(
            ::CreateFileA(FolderPath.empty() ? "." : FolderPath.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr))) {}
  // The entry opened as itself (GetLastError tells why not).
  win32::TOpenedEntry Open(DWORD access, DWORD share) const {
    return win32::OpenEntry(Folder.IsOpen() ? HandleOf(Folder) : nullptr, FolderPath, Name, access, share,
                            FILE_ATTRIBUTE_NORMAL);
  }
  // Anything but a file of one name is no log: a link or folder is not, and a
  // file of several names is another file's too, which the log would be
  // written into.
  static void RefuseOther(const win32::TOpenedEntry& log) {
    if (log.ThroughLink || (log.Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        log.Info.nNumberOfLinks > 1)
      win32::RaiseError(ERROR_ACCESS_DENIED);
  }

 private:
  std::string FolderPath;
  std::string Name;
  TFileHandle Folder;
};

// The log: appended to when it exists, else created; never through a link at
// its name (a reparse point is opened as itself), and nothing but a file is
// taken for it.
TFileHandle OpenForLogging(const std::string& path) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  const TLogEntry entry(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    win32::TOpenedEntry log = entry.Open(kAccess, FILE_SHARE_READ);
    if (!log.File.IsOpen()) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) RaiseLastError();
      // Created only where no entry is, so never through a dangling link.
      HANDLE made = ::CreateFileA(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (made == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
      if (made == INVALID_HANDLE_VALUE) RaiseLastError();
      return TFileHandle(reinterpret_cast<std::intptr_t>(made));
    }
    TLogEntry::RefuseOther(log);
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(HandleOf(log.File), none, nullptr, FILE_END)) RaiseLastError();
    return std::move(log.File);
  }
  // The name keeps turning up as something that cannot be opened: a dangling link.
  win32::RaiseError(ERROR_ACCESS_DENIED);
}

}  // namespace

void CheckLogPlace(const std::string& path) {
  const TLogEntry entry(path);
  const win32::TOpenedEntry log =
      entry.Open(FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!log.File.IsOpen()) {
    // Nothing there: made beside the program, in the folder it was unpacked into.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) RaiseLastError();
    return;
  }
  TLogEntry::RefuseOther(log);
  // Opened for writing, a read-only file is refused.
  if (log.Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) win32::RaiseError(ERROR_ACCESS_DENIED);
}

TFileHandle OpenFile(const std::string& path, TOpenMode mode) {
  if (mode == TOpenMode::omAppendOrCreate) return OpenForLogging(path);
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case TOpenMode::omRead: break;
    case TOpenMode::omCreateWrite:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case TOpenMode::omAppendExisting:
    case TOpenMode::omAppendOrCreate: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  HANDLE handle = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) RaiseLastError();
  TFileHandle file(reinterpret_cast<std::intptr_t>(handle));
  if (mode == TOpenMode::omAppendExisting) {
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(handle, none, nullptr, FILE_END)) RaiseLastError();
  }
  return file;
}

std::size_t ReadFile(TFileHandle& file, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(HandleOf(file), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kFileChunk)), &got,
                  nullptr))
    RaiseLastError();
  return got;
}

void WriteFile(TFileHandle& file, const void* data, std::size_t size) {
  if (DWORD error = win32::WriteAll(HandleOf(file), data, size, kFileChunk)) win32::RaiseError(error);
}

void SeekFile(TFileHandle& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) win32::RaiseError(ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN)) RaiseLastError();
}

void CutFileAt(TFileHandle& file, std::uint64_t size) {
  SeekFile(file, size);
  if (!::SetEndOfFile(HandleOf(file))) RaiseLastError();
}

TFileHandle DuplicateFile(const TFileHandle& file) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), HandleOf(file), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    RaiseLastError();
  return TFileHandle(reinterpret_cast<std::intptr_t>(copy));
}

std::uint64_t FilePosition(TFileHandle& file) {
  LARGE_INTEGER none{}, at{};
  if (!::SetFilePointerEx(HandleOf(file), none, &at, FILE_CURRENT)) RaiseLastError();
  return static_cast<std::uint64_t>(at.QuadPart);
}

// The share mode of the opening already lets others read the file and no one
// write it; nothing is held beyond that while the fix waits.
void ShareWhileWaiting(TFileHandle&) {}

void CloseFile(TFileHandle& file) {
  if (!file.IsOpen()) return;
  if (!::CloseHandle(reinterpret_cast<HANDLE>(file.Release()))) RaiseLastError();
}

bool FileExists(const std::string& name) {
  WIN32_FIND_DATAA data;
  TFindHandle find(name, data);
  return find.IsOpen() && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPathName(const std::string& name) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = ::GetFullPathNameA(name.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length == 0) RaiseLastError();
    // A result that did not fit gives the room it needs, its zero included.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

}  // namespace vantrim::platform
