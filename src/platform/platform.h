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
#include <utility>
#include <vector>

#include "platform/folder_path.h"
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
constexpr bool IsPathDelimiter(char c) { return c == kPathDelimiter || (kDriveColon && c == ':'); }

// ---------------------------------------------------------------- files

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

// A second handle of the same open file, sharing its position.
TFileHandle DuplicateFile(const TFileHandle& file);

// The read or write position of the file.
std::uint64_t FilePosition(TFileHandle& file);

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

// ---------------------------------------------------------------- folders

// Owner of an open folder in which files are then opened by name. POSIX holds
// a descriptor of the folder, so that its names are looked up in the folder
// that was listed even when a folder above it is renamed or swapped for a
// link; Win32 holds the folder's path. Moves only.
class TFolder {
 public:
  TFolder() = default;
  TFolder(TFolderPath path, void* native) : FolderPath(std::move(path)), Native(native) {}
  TFolder(std::string path, void* native) : TFolder(TFolderPath(std::move(path)), native) {}
  TFolder(TFolder&& other) noexcept : FolderPath(std::move(other.FolderPath)), Native(other.Native) {
    other.Native = nullptr;
  }
  TFolder& operator=(TFolder&& other) noexcept;
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  ~TFolder();

  bool IsOpen() const { return Native != nullptr; }
  // The folder's path as the scan names it, ending with a delimiter.
  std::string Path() const { return FolderPath.Text(); }
  const TFolderPath& PathParts() const { return FolderPath; }
  void* NativeHandle() const { return Native; }

 private:
  TFolderPath FolderPath;
  void* Native = nullptr;  // the backend's open folder
};

// Opens the folder at listingFolder (which ends with a delimiter; empty for
// the current folder) as the user named it: a link there is followed. Closed
// when the folder cannot be opened; refused with 4 when the process has no
// descriptor (handle) left to open it with.
TFolder OpenFolder(const std::string& listingFolder);

enum class TSubfolderOpening {
  soOpened,      // the subfolder is open
  soPassedOver,  // no longer there, or no longer a real folder (a link, a file)
  soUnreadable,  // there, but it cannot be opened or listed
};

// Opens the subfolder name of parent, never through a link at that name: a
// folder swapped for a link after the parent was listed is not entered.
// Refused with 4 when the process has no descriptor (handle) left.
TSubfolderOpening OpenSubfolder(const TFolder& parent, const std::string& name, TFolder& subfolder);

// What tells one folder from another: its device (volume) and its number
// there. Two openings of one folder have the same identity.
struct TFolderIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFolderIdentity&) const = default;
};

// The identity of the open folder.
TFolderIdentity FolderIdentity(const TFolder& folder);

// Every entry of the folder, read to the end of the listing before it
// returns, in the file system's order. Links (to files or folders, dangling or
// not), devices, pipes and sockets are left out. Empty when the folder is not
// open or cannot be listed.
std::vector<TSearchRec> ListFolder(TFolder& folder);

// The listing of the folder at listingFolder (ends with a delimiter).
inline std::vector<TSearchRec> ListFolder(const std::string& listingFolder) {
  TFolder folder = OpenFolder(listingFolder);
  return ListFolder(folder);
}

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

enum class TInputOpening {
  ioOpened,  // the file is open for reading
  ioGone,    // no entry of that name any more
  ioLink,    // the name is now a link, which is never followed
};

// Opens the file name of folder for reading, letting others only read it, and
// takes its identity. A folder or any other entry that is not a regular file
// is refused with 5.
TInputOpening OpenInputAt(const TFolder& folder, const std::string& name, TFileHandle& file,
                          TFileIdentity& identity);

// The identity of what the entry name of folder is now, without following a
// link; false when there is no such regular file.
bool IdentityAt(const TFolder& folder, const std::string& name, TFileIdentity& identity);

// Refuses with 5 a name held by a folder, pipe, socket or device, which a side
// file may not replace. A file, a link (dangling or not) or no entry passes;
// true when there is an entry.
bool CheckReplaceableAt(const TFolder& folder, const std::string& name);

// Creates a new, empty file prefix + 1 to 4 hexadecimal digits + ".tmp" in
// the folder subfolder of folder (subfolder is "" or a relative path ending
// with a delimiter), open for writing and readable by the user alone, and
// returns its name relative to folder in name. Never takes a name that
// existed.
TFileHandle CreateTempFileAt(const TFolder& folder, const std::string& subfolder, const std::string& prefix,
                             std::string& name);

// Gives a side file the owner and group of the input where the user may, its
// permission bits without set-user-ID and set-group-ID (without the group's
// where its group cannot be given), its access list exactly (one the new
// file inherited goes) and its other extended attributes; where the access
// list or an attribute cannot be given, the owner's bits alone. Never wider
// than the input.
void TakePermissions(TFileHandle& file, TFileHandle& input, const TFileIdentity& source);

// Puts the complete file from, a file of folder's that this run made, in place
// under the name to, replacing whatever file or link had that name (the name,
// never a link's target).
void RenameAt(const TFolder& folder, const std::string& from, const std::string& to);

// Removes the entry name of folder (a file or link, never a link's target).
void DeleteAt(const TFolder& folder, const std::string& name);

// How a changed file is replaced.
enum class TReplaceWay {
  rwRename,       // the complete temporary file is renamed over the file
  rwCopyInPlace,  // the file is rewritten in place from the temporary file
};

// Makes the temporary file ready to take the file's place: gives it the
// file's owner and group (checked against what the new file has), its
// permission bits without the set-ID bits a change drops, its access list
// exactly and its other extended attributes but a file capability; temp stays
// open (it is stored on the disk before it is put in place). rwRename when
// that gave it everything and the file has a single name; rwCopyInPlace
// otherwise (several hard links, an owner, group or attribute that cannot be
// given).
TReplaceWay PrepareReplacement(TFileHandle& input, const TFileIdentity& identity, TFileHandle& temp);

// Lets other openers have the input (open for reading) again while its fix
// waits for its turn; HoldForReplacement then takes it alone.
void ShareWhileWaiting(TFileHandle& input);

// Takes the input (open for reading as the file name of folder) for the
// replacement: no other opener may hold it from now on. Refused with 32 while
// another opener holds it, or when the file is no longer the one input had
// open (Win32 opens it anew: its sharing cannot be narrowed in place).
void HoldForReplacement(const TFolder& folder, const std::string& name, TFileHandle& input);

// Refuses with 32 when the entry name of folder is no longer the file that was
// read (another file, or a change of size or modification time).
void CheckUnchangedAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity);

// Refuses with 32 a file to be changed that another process holds open for
// writing, and from now on lets a writer's opening show: Linux takes a read
// lease on the input (recorded in identity.Leased), whose break is let go at
// once; Win32's sharing has refused every writer since the opening.
void WatchForWriters(TFileHandle& input, TFileIdentity& identity);

// Refuses with 32 when another process has opened the input for writing since
// WatchForWriters (Linux: its lease is broken; Win32's sharing refuses such an
// opening).
void CheckNoWriterSince(TFileHandle& input, const TFileIdentity& identity);

// Refuses with 5 (or the system's code) a file that the running user could not
// open for writing: its permissions, its access list, a read-only file system
// or attribute, an immutable or append-only file. Root may still write a file
// whose mode lacks write permission, as before.
void CheckWritableAt(const TFolder& folder, const std::string& name, TFileHandle& input);

// Refuses, before anything is put in place, a backup name (relative to
// folder) that the backup could not take: a folder, pipe, socket or device
// there, a link on the way to its folder, the file's own name reached another
// way (5), a folder that is not there.
void CheckBackupAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity,
                   const std::string& backupName);

// Puts the complete, closed temporary file tempName in place of the file name
// of folder (held as input) by exchanging the two entries, so that the file
// never lacks its name; the original then stays under tempName. Refused with
// 32, and the exchange undone, when what it displaced is not the file that
// was read (saved anew by another program) or a writer has opened the file.
// False, with nothing done, where the file system cannot exchange.
bool ExchangeAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                const TFileIdentity& identity, const std::string& tempName);

// Makes the original that ExchangeAt left under displaced the backup
// backupName (relative to folder): renamed there, or copied where that is on
// another file system. On a failure the exchange is undone, so the file is its
// original again, and the result under displaced is removed.
void KeepDisplacedAt(const TFolder& folder, const std::string& name, const std::string& displaced,
                     TFileHandle& input, const TFileIdentity& identity, const std::string& backupName);

// Makes backupName (relative to folder) a complete copy of the file as read,
// as a new file put in place by a rename. With rwRename it may be the file
// itself under a second name, since the file is then replaced by another. A
// backup name that is the file's own name is refused with 5.
void MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                  const TFileIdentity& identity, const std::string& backupName, TReplaceWay way);

// True when the input (open for reading) carries the mark of a rewrite in
// place that was cut short, by a kill in its middle: the file may then be part
// rewritten, and its complete result is in a temporary file beside it.
bool RewriteCutShort(TFileHandle& input);

// Finishes the rewrite in place of the file name of folder (open as input)
// that was cut short, from the temporary file that holds its result, which
// then goes. The mark is honoured only when it names a temporary file in
// folder that this user's runs made for this very file, and the file is still
// as a cut can leave it; otherwise (a mark planted, copied or stale, a file
// written since) the fix is refused with 32 and both stay as they are.
void FinishCutShortRewrite(const TFolder& folder, const std::string& name, TFileHandle& input);

// Replaces the file name of folder, held as input, with the complete
// temporary file tempName (open as temp) in the given way, where ExchangeAt
// cannot. rwCopyInPlace reserves the space first (or checks it, where the file
// system cannot reserve) and is refused with 101 when it is short, before the
// file is touched; it is refused with 32 when a writer has opened the file,
// and drops the set-ID bits a change drops (the system drops a capability). Afterwards temp is
// closed; the temporary file is gone. Win32 closes input first, since a file
// held open cannot be replaced there; POSIX keeps it held and leaves it to the
// caller.
void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle& input,
               const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp,
               TReplaceWay way);

// ---------------------------------------------------------------- process

// The full path of the program file that is running.
std::string ProgramFilePath();

// Where a program's log may lie.
enum class TLogPlace {
  lpBesideProgram,  // in the program's folder when its user may create files there
  lpUsersOwn,       // always in the folder of the user who runs it
};

// Whether LogFolder makes the user's folder where it is missing.
enum class TFolderMaking { fmMake, fmLookOnly };

// The folder, ending with a delimiter, of the log of the user who runs the
// program whose folder is programFolder. POSIX: with lpBesideProgram that
// folder when the user may create files in it; otherwise root's
// /var/log/vantrim/, and any other user's $XDG_STATE_HOME/vantrim/
// ($HOME/.local/state/vantrim/ when XDG_STATE_HOME is not set to an absolute
// path), whose missing folders fmMake makes with mode 0700. Win32: always
// programFolder.
std::string LogFolder(const std::string& programFolder, TLogPlace place, TFolderMaking making);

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

// Raises the process's limit of open files as far as it may go (POSIX: the
// soft limit to the hard limit). Nothing where there is no such limit.
void RaiseOpenFileLimit();

// How many files the process may hold open at once.
std::size_t OpenFileLimit();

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
