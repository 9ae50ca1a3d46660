// Win32 backend of the platform seam: the process, its command line, its
// standard output and error streams, the clock and the user's locale.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/current_folder.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

namespace {

// The code of a standard output that is missing or of no known kind.
constexpr int kNoStdout = 105;
// Older consoles refuse large single writes; files and pipes take big blocks.
constexpr DWORD kConsoleChunk = 16 * 1024;
constexpr DWORD kBlockChunk = 1u << 30;

// The standard output's buffer. Its handle and kind are settled by the first
// write, which opens the console channel.
struct TStdout {
  static constexpr std::size_t kCapacity = 64 * 1024;
  bool Settled = false;
  HANDLE Handle = nullptr;
  bool Console = false;  // a character device: passed on at each line end
  std::string Held;
};

TStdout& Stdout() {
  static TStdout out;
  return out;
}

void Settle(TStdout& out) {
  if (out.Settled) return;
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) RaiseInOutError(kNoStdout);
  DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN) RaiseInOutError(kNoStdout);
  out.Handle = handle;
  out.Console = type == FILE_TYPE_CHAR;
  out.Settled = true;
}

// Passes on bytes of the buffer. They are given up even when the write fails,
// so a later flush does not fail over them a second time.
void PassOn(TStdout& out, std::size_t count) {
  DWORD error =
      win32::WriteAll(out.Handle, out.Held.data(), count, out.Console ? kConsoleChunk : kBlockChunk);
  out.Held.erase(0, count);
  if (error != ERROR_SUCCESS) win32::RaiseError(error);
}

// A locale value of the user, or an empty text when the locale has none.
std::string LocaleText(LCTYPE type) {
  char buffer[128];
  int length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

// A one-character locale value: its first character, or fallback.
char LocaleChar(LCTYPE type, char fallback) {
  std::string text = LocaleText(type);
  return text.empty() ? fallback : text[0];
}

}  // namespace

// Handles are limited only by memory; the count of files open ahead of the
// scan is bounded by its window.
// A process's handles are limited only by its memory.
void RaiseOpenFileLimit() {}

std::size_t OpenFileLimit() { return 1 << 14; }

std::string ProgramFilePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) win32::RaiseLastError();
    // A path that filled the buffer may have been cut short: try with more room.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string LogFolder(const std::string& programFolder, TLogPlace, TFolderMaking) {
  // A Windows copy is unpacked into a folder of its user's own.
  return programFolder;
}

std::optional<std::string> TryFullPathName(const std::string& name) {
  // The system keeps the current folder's path itself, and a folder that is
  // some process's current folder cannot be removed.
  return FullPathName(name);
}

std::vector<std::string> CommandLineParameters(int, char**) {
  // The C runtime's argv follows other quoting rules; the tool splits the line
  // the system hands it by its own.
  return SplitCommandLine(::GetCommandLineA());
}

void WriteStdout(std::string_view bytes) {
  TStdout& out = Stdout();
  Settle(out);
  out.Held.append(bytes);
  if (out.Console) {
    std::size_t lineEnd = out.Held.rfind('\n');
    if (lineEnd != std::string::npos) PassOn(out, lineEnd + 1);
  } else if (out.Held.size() >= TStdout::kCapacity) {
    PassOn(out, out.Held.size());
  }
}

void FlushStdout() {
  TStdout& out = Stdout();
  if (!out.Held.empty()) PassOn(out, out.Held.size());
}

void WriteStderr(std::string_view bytes) {
  // The failure report has nowhere to report a failure of its own to.
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    win32::WriteAll(handle, bytes.data(), bytes.size(), kConsoleChunk);
}

std::string ToOemCodePage(std::string_view text) {
  std::string oem(text.size(), '\0');
  if (!text.empty()) ::CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

std::uint32_t ImageOffset(const void* codeAddress) {
  auto address = reinterpret_cast<std::uintptr_t>(codeAddress);
  auto start = reinterpret_cast<std::uintptr_t>(::GetModuleHandleA(nullptr));
  return static_cast<std::uint32_t>(address - start);
}

TDateTime LocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

TLocaleSettings UserLocaleSettings() {
  TLocaleSettings settings;
  // Windows short date patterns write the month as M; the pattern letters of
  // the settings are case-insensitive, so the pattern is taken as it stands.
  settings.ShortDatePattern = LocaleText(LOCALE_SSHORTDATE);
  settings.DateSeparator = LocaleChar(LOCALE_SDATE, settings.DateSeparator);
  settings.TimeSeparator = LocaleChar(LOCALE_STIME, settings.TimeSeparator);
  settings.TwentyFourHour = LocaleChar(LOCALE_ITIME, '0') == '1';
  settings.HourLeadingZero = LocaleChar(LOCALE_ITLZERO, '0') == '1';
  settings.MarkerFirst = LocaleChar(LOCALE_ITIMEMARKPOSN, '0') == '1';
  if (std::string am = LocaleText(LOCALE_S1159); !am.empty()) settings.AmMarker = am;
  if (std::string pm = LocaleText(LOCALE_S2359); !pm.empty()) settings.PmMarker = pm;
  return settings;
}

}  // namespace vantrim::platform
