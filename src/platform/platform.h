// The seam between the tool and the operating system. Everything the tool asks of
// the system (files, folders, the process, clock, locale and text services) goes
// through these functions. One backend implements them for POSIX and one for
// Win32; CMake links exactly one. No declaration here exposes a type of either
// platform. Every refused step raises EInOutError with the system's error code,
// mapped to the Windows code where the system is POSIX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale_formats.h"

namespace vantrim::platform {

#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
inline constexpr bool kDriveColon = true;
#else
inline constexpr char kPathDelimiter = '/';
inline constexpr bool kDriveColon = false;
#endif

// True for a character that ends the folder part of a path: the delimiter, and
// on Windows also the colon of a drive.
constexpr bool IsPathDelimiter(char c) {
  return c == kPathDelimiter || (kDriveColon && c == ':');
}

// ---------------------------------------------------------------- files

// How a file is opened. Every mode lets other processes read the file and
// nobody else write it while it is open; a conflict fails at once with code 32.
enum class TOpenMode {
  omRead,            // an existing file, for reading
  omCreateWrite,     // created, or emptied once it is held, for writing
  omAppendExisting,  // an existing file, for reading and writing, positioned at its end
};

// Owner of one open system file. Moves only. The destructor releases a file
// that is still open without reporting anything; CloseFile reports.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(std::intptr_t native) : Native(native) {}
  TFileHandle(TFileHandle&& other) noexcept : Native(other.Native) { other.Native = kNone; }
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  ~TFileHandle();

  bool IsOpen() const { return Native != kNone; }
  std::intptr_t Get() const { return Native; }
  // Gives up ownership and returns the native handle.
  std::intptr_t Release() {
    std::intptr_t n = Native;
    Native = kNone;
    return n;
  }

  static constexpr std::intptr_t kNone = -1;

 private:
  std::intptr_t Native = kNone;
};

// Opens path in the given mode. A refused open leaves the file as it was.
TFileHandle OpenFile(const std::string& path, TOpenMode mode);

// Reads up to size bytes; returns 0 only at the end of the file.
std::size_t ReadFile(TFileHandle& file, void* buffer, std::size_t size);

// Writes all size bytes at the current position.
void WriteFile(TFileHandle& file, const void* data, std::size_t size);

// Moves the read or write position to offset bytes from the start of the file.
void SeekFile(TFileHandle& file, std::uint64_t offset);

// Releases the file. The handle is closed afterwards even when the release fails.
void CloseFile(TFileHandle& file);

// True when a directory entry of exactly this name exists and is not a folder.
bool FileExists(const std::string& name);

// Removes a file.
void DeleteFile(const std::string& path);

// Creates a new, empty file named prefix + 1 to 4 hexadecimal digits + ".tmp"
// in folder (which ends with a delimiter), closes it and returns its path.
// Never returns a name that existed before.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

// Copies source over destination, replacing an existing destination's content.
// The destination takes the source's modification time.
void CopyFile(const std::string& source, const std::string& destination);

// The full path of name: relative names are resolved against the current folder
// and "." and ".." parts are resolved, without testing that anything exists.
std::string FullPathName(const std::string& name);

// One entry of a folder listing. Attr carries faDirectory for real folders and
// faVolumeID for volume labels; no other bit is looked at.
struct TSearchRec {
  std::string Name;
  std::uint32_t Attr = 0;
};
inline constexpr std::uint32_t faVolumeID = 8;
inline constexpr std::uint32_t faDirectory = 16;

// Every entry of the folder (listingFolder ends with a delimiter), read to the
// end of the listing before it returns, in the file system's order. Entries that
// are neither real folders nor files (links to folders, devices, pipes, sockets,
// dangling links) are left out. Empty when the folder cannot be listed.
std::vector<TSearchRec> ListFolder(const std::string& listingFolder);

// ---------------------------------------------------------------- process

// The full path of the program file that is running.
std::string ProgramFilePath();

// The program's parameters after its own name, empty ones left out. POSIX takes
// them from argv; Windows splits its own command line and ignores argv.
std::vector<std::string> CommandLineParameters(int argc, char** argv);

// Writes bytes to the standard output, unchanged. Held in a buffer that is
// passed on at each line end when the output is a terminal, in blocks otherwise.
void WriteStdout(std::string_view bytes);

// Passes on what the standard output still holds.
void FlushStdout();

// Writes bytes to the standard error stream at once, unchanged.
void WriteStderr(std::string_view bytes);

// The text converted to the console's OEM code page (unchanged on POSIX).
std::string ToOemCodePage(std::string_view text);

// Offset of a code address from the start of the program's image.
std::uint32_t ImageOffset(const void* codeAddress);

// ---------------------------------------------------------------- clock and locale

// The current local date and time.
TDateTime LocalNow();

// The user's date and time conventions, as they stand at program start.
TLocaleSettings UserLocaleSettings();

// ---------------------------------------------------------------- text

enum class TCharset { csSingleByte, csDoubleByte, csUtf8 };

// The user's code page for the case-insensitive containment test.
struct TCodePage {
  TCharset Charset = TCharset::csSingleByte;
  // The locale-aware upper case of each single byte (of each byte that is not a
  // lead byte in a double-byte charset; unused for UTF-8).
  std::array<unsigned char, 256> Upper{};
  // Lead bytes of a double-byte charset; all false otherwise.
  std::array<bool, 256> Lead{};
};

// The user's code page (from the locale's character type settings), read once.
const TCodePage& UserCodePage();

// Makes the named locale's code page the one that UserCodePage and
// UpperCaseText use from now on, in place of the user's; for tests that work in
// other locales. Raises EInOutError when the locale is not available.
void SelectCodePageLocale(const std::string& localeName);

// Upper-cases text with the user's locale into out (which is overwritten). The
// result may differ in length from text only for UTF-8.
void UpperCaseText(std::string_view text, std::string& out);

}  // namespace vantrim::platform
