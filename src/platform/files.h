// Files of the platform seam: paths, the owner of an open file, and what the
// tool reads and writes through it. Every refused step raises EInOutError
// with the system's error code, mapped to the Windows code where the system
// is POSIX. No declaration here exposes a type of either platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
constexpr bool IsPathDelimiter(char c) { return c == kPathDelimiter || (kDriveColon && c == ':'); }

// The index just past the last character of path that ends a folder part (the
// delimiter, and with colon the colon of a drive), 0 when there is none. A
// Windows name is in the ANSI code page, where the second byte of a two-byte
// character may be the delimiter's byte (a Japanese or Chinese name): only a
// byte that begins a character counts. POSIX names hold no such bytes.
std::size_t AfterLastDelimiter(std::string_view path, bool colon = kDriveColon);

// True when the last character of path is the delimiter.
bool EndsWithDelimiter(std::string_view path);

// How a file is opened. Every mode lets other processes read the file and
// nobody else write it while it is open; a conflict fails at once with code 32.
enum class TOpenMode {
  omRead,            // an existing file, for reading
  omCreateWrite,     // created, or emptied once it is held, for writing
  omAppendExisting,  // an existing file, for reading and writing, positioned at its end
  omAppendOrCreate,  // omAppendExisting, or created when there is none; never through a
                     // link, and refused with 5 when the name holds anything but a file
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

// Cuts the file, open for writing, to its first size bytes and moves the
// write position there.
void CutFileAt(TFileHandle& file, std::uint64_t size);

// A second handle of the same open file, sharing its position.
TFileHandle DuplicateFile(const TFileHandle& file);

// The read or write position of the file.
std::uint64_t FilePosition(TFileHandle& file);

// Releases the file. The handle is closed afterwards even when the release fails.
void CloseFile(TFileHandle& file);

// True when a directory entry of exactly this name exists and is not a folder.
bool FileExists(const std::string& name);

// The full path of name: relative names are resolved against the current folder
// and "." and ".." parts are resolved, without testing that anything exists.
std::string FullPathName(const std::string& name);

// What identifies a file's content as read: the file itself, its size and its
// modification time. Owner, group, mode and links describe it further.
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::uint64_t Links = 1;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;  // permission bits
  // WatchForWriters took a read lease on the input (Linux), so a writer's
  // opening since shows; false where the system gives none.
  bool Leased = false;

  // The same file with the same size and modification time.
  bool SameContentAs(const TFileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedSeconds == other.ModifiedSeconds && ModifiedNanoseconds == other.ModifiedNanoseconds;
  }
};

}  // namespace vantrim::platform
