/*
 * Tells Wine from Windows at run time and makes folder and file links by whichever route works
 * there, besides reading the user's locale name and opening a file with full sharing. Both link
 * makers ask RunningUnderWine first: under Wine they share one path that turns both names into
 * Unix paths and has ln join them, while on Windows a folder gets a hand-built reparse point and a
 * file a system call. Link failures come back as text, with "" for success. That text often holds
 * the thread's last error code, so it has to be built before another system call can change the
 * code.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/win32_host.h"

namespace vantrim::test {

namespace {

// The first conversion only measures, counting the ending zero because the length is given as -1;
// the second fills the string, and the zero is then cut off. When measuring fails, the size of 1
// keeps that cut valid and the result is empty.
std::wstring Widened(const std::string& text) {
  int size = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Failure(const char* what) {
  return std::string(what) + ": error " + std::to_string(::GetLastError());
}

// A junction: an empty folder made a mount-point reparse point naming target.
std::string MakeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return Failure("CreateDirectoryA");
  // Backup semantics are what let CreateFileA open a folder at all, and the reparse-point flag
  // opens the folder itself instead of following it.
  HANDLE folder = ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Failure("CreateFileA");
  const std::wstring substitute = L"\\??\\" + Widened(target);
  const std::wstring print = Widened(target);
  const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  // The mount-point layout: tag, data length, reserved; then the offsets and
  // lengths of both names and the names themselves, each ended by a zero.
  const WORD dataBytes =
      static_cast<WORD>(4 * sizeof(WORD) + substituteBytes + printBytes + 2 * sizeof(wchar_t));
  // For target C:\t the substitute name takes 16 bytes and the print name 8, so dataBytes is 8 +
  // 16 + 8 + 4 = 36 and the buffer 44. The zero fill supplies the ending zero of both names.
  std::vector<unsigned char> buffer(8 + dataBytes, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  // Name offsets count from byte 16, where the names start. With C:\t the header is 36, 0, 0, 16,
  // 18, 8, which puts the print name at byte 34.
  const WORD header[6] = {
      dataBytes, 0, 0, substituteBytes, static_cast<WORD>(substituteBytes + sizeof(wchar_t)), printBytes};
  std::memcpy(buffer.data(), &tag, sizeof tag);
  std::memcpy(buffer.data() + 4, header, sizeof header);
  std::memcpy(buffer.data() + 16, substitute.c_str(), substituteBytes);
  std::memcpy(buffer.data() + 16 + substituteBytes + sizeof(wchar_t), print.c_str(), printBytes);
  DWORD returned = 0;
  BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  // The error text is taken before the handle is closed and the folder removed, as either call may
  // overwrite the last error.
  std::string result = made ? "" : Failure("FSCTL_SET_REPARSE_POINT");
  ::CloseHandle(folder);
  // A failed attempt takes its empty folder away again, so link does not exist afterwards.
  if (!made) ::RemoveDirectoryA(link.c_str());
  return result;
}

// The Unix path of a Windows path, through Wine's own export.
std::string UnixPath(const std::string& path) {
  using TUnixFileName = char*(__cdecl*)(const wchar_t*);
  auto unixFileName = reinterpret_cast<TUnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return "";
  // The returned string lies on the process heap, so it is copied before HeapFree releases it.
  char* unix = unixFileName(Widened(path).c_str());
  if (unix == nullptr) return "";
  std::string result = unix;
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return result;
}

// A Unix symbolic link, made by ln through Wine's start /unix.
std::string MakeUnixLink(const std::string& link, const std::string& target) {
  const std::string from = UnixPath(target);
  std::string to = UnixPath(link);
  if (from.empty() || to.empty()) return "wine_get_unix_file_name is not available";
  // ln takes the existing target first and the new link second; the quotes keep paths with spaces
  // whole.
  std::string command = "start.exe /unix /bin/ln -s \"" + from + "\" \"" + to + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return Failure("CreateProcessA(start /unix)");
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // start /unix does not wait for the Unix program, whatever /wait says.
  for (int waited = 0; waited < 100; ++waited) {
    // The link's appearance is the only sign of success, since ln's own exit code is not seen. 100
    // looks 50 ms apart give it about five seconds.
    if (::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES) return "";
    ::Sleep(50);
  }
  return "ln -s through start /unix made no link";
}

}  // namespace

bool RunningUnderWine() {
  // Each Windows process has ntdll loaded, so a handle to it can be had without loading or
  // releasing anything; only Wine's exports wine_get_version.
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string UserLocaleName() {
  wchar_t wide[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(wide, LOCALE_NAME_MAX_LENGTH) == 0) return "";
  std::string name;
  for (const wchar_t* c = wide; *c != L'\0'; ++c) name += static_cast<char>(*c);  // locale names are ASCII
  return name;
}

std::string MakeFolderLink(const std::string& link, const std::string& target) {
  return RunningUnderWine() ? MakeUnixLink(link, target) : MakeJunction(link, target);
}

std::string MakeFileLink(const std::string& link, const std::string& target) {
  if (RunningUnderWine()) return MakeUnixLink(link, target);
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // The link comes first here, the reverse of ln, and without the directory flag the link is one
  // to a file.
  return ::CreateSymbolicLinkA(link.c_str(), target.c_str(), kUnprivileged) ? ""
                                                                            : Failure("CreateSymbolicLinkA");
}

void RemoveFolderLink(const std::string& link) {
  // A junction goes like an empty folder; Wine takes a Unix link away as a file.
  if (!::RemoveDirectoryA(link.c_str())) ::DeleteFileA(link.c_str());
}

platform::TFileHandle OpenSharingEverything(const std::string& path) {
  HANDLE file =
      ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open yields a default-constructed handle, so INVALID_HANDLE_VALUE itself is never
  // wrapped.
  return file == INVALID_HANDLE_VALUE ? platform::TFileHandle()
                                      : platform::TFileHandle(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace vantrim::test
