// Win32 backend of the platform seam: side files and the replacement of a
// changed file. Every file the tool writes beside a file is a new file of its
// own, created with CREATE_NEW (which no entry of that name lets through, a
// dangling link included) and put in place by MoveFileExA, which replaces an
// old entry of that name and never writes into a link's target.
//
// The input is held, from its opening on, with a sharing that lets nobody else
// write, rename or remove it. A file that is held open cannot be replaced, so
// the replacement lets go of it just before it takes its place.
#include <atomic>
#include <string>
#include <vector>

#include "platform/durability.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/replace_steps.h"
#include "platform/temp_names.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

using win32::HandleOf;
using win32::InformationOf;
using win32::RaiseError;
using win32::RaiseLastError;

namespace {

// Room for the records a file system keeps of a grown file, on top of its data.
constexpr std::uint64_t kSpaceSlack = 64 * 1024;
constexpr DWORD kCopyBlock = 256 * 1024;

std::string PathAt(const TFolder& folder, const std::string& name) { return folder.Path() + name; }

// The folder part of a relative name, with its delimiter; "" when it has none.
std::string FolderOfName(const std::string& name) { return name.substr(0, win32::AfterLastSeparator(name)); }

// Removes a name this call made, when a later step failed; the failure being
// reported matters more than this one.
void Discard(const TFolder& folder, const std::string& name) { ::DeleteFileA(PathAt(folder, name).c_str()); }

// Opens the file name of folder as itself (a reparse point at the name is not
// followed) with access, letting others only read it. Refused with 32 when it
// is no longer the file that identity describes, with the same content.
TFileHandle OpenUnchanged(const TFolder& folder, const std::string& name, DWORD access,
                          const TFileIdentity& identity) {
  win32::TOpenedEntry entry = win32::OpenEntry(static_cast<HANDLE>(folder.NativeHandle()), folder.Path(),
                                               name, access, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
  if (!entry.File.IsOpen()) {
    const DWORD error = ::GetLastError();
    RaiseError(error == ERROR_FILE_NOT_FOUND ? ERROR_SHARING_VIOLATION : error);
  }
  if (entry.ThroughLink || !win32::IdentityOf(entry.Info).SameContentAs(identity))
    RaiseError(ERROR_SHARING_VIOLATION);
  return std::move(entry.File);
}

LARGE_INTEGER TimeOf(const FILETIME& time) {
  LARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = static_cast<LONG>(time.dwHighDateTime);
  return value;
}

// Gives the open file to the attributes a user sees of a file (hidden,
// system, archive, not indexed) from attributes, and the times given (null:
// left as they are). The read-only attribute is not given: the file it
// marks cannot be replaced anyway.
void TakeBasicInfo(HANDLE to, DWORD attributes, const FILETIME* creation, const FILETIME* lastWrite) {
  constexpr DWORD kSeen = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // a time of zero is left as it is
  if (creation != nullptr) basic.CreationTime = TimeOf(*creation);
  if (lastWrite != nullptr) basic.LastWriteTime = TimeOf(*lastWrite);
  basic.FileAttributes = (attributes & kSeen) != 0 ? attributes & kSeen : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic)) RaiseLastError();
}

void SeekToStart(HANDLE file) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) RaiseLastError();
}

// Makes the content of to that of from, both from their first byte: to ends
// where from does.
void CopyContent(HANDLE from, HANDLE to) {
  SeekToStart(from);
  SeekToStart(to);
  std::vector<char> block(kCopyBlock);
  DWORD got = 0;
  do {
    if (!::ReadFile(from, block.data(), kCopyBlock, &got, nullptr)) RaiseLastError();
    if (DWORD error = win32::WriteAll(to, block.data(), got, kCopyBlock)) RaiseError(error);
  } while (got > 0);
  if (!::SetEndOfFile(to)) RaiseLastError();
}

// Makes sure the open file of folder can grow to size bytes before its old
// content is touched: its allocation is grown, or where the file system cannot
// grow it ahead (Wine cannot), the free space of the volume is checked. A
// full disk is refused with 101.
void ReserveSpace(const TFolder& folder, HANDLE file, std::uint64_t size) {
  const DWORD error = win32::GrowAllocation(file, size);
  if (error == ERROR_SUCCESS) return;
  if (win32::ErrorCode(error) == 101) RaiseError(error);
  FILE_STANDARD_INFO current;
  if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &current, sizeof current)) RaiseLastError();
  const auto held = static_cast<std::uint64_t>(current.AllocationSize.QuadPart);
  if (size <= held) return;
  ULARGE_INTEGER available;
  const std::string& path = folder.Path();
  if (!::GetDiskFreeSpaceExA(path.empty() ? nullptr : path.c_str(), &available, nullptr, nullptr))
    return;  // nothing to check against
  if (size - held + kSpaceSlack > available.QuadPart) RaiseError(ERROR_DISK_FULL);
}

// True when the two paths name the same entry, as the system resolves them.
bool SamePath(const std::string& a, const std::string& b) {
  return ::lstrcmpiA(FullPathName(a).c_str(), FullPathName(b).c_str()) == 0;
}

// True when the entry name of folder is a link that leads elsewhere.
bool LinkAt(const TFolder& folder, const std::string& name) {
  return win32::OpenEntry(static_cast<HANDLE>(folder.NativeHandle()), folder.Path(), name, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)
      .ThroughLink;
}

// Makes a new file of the tool's own beside name, lets fill write it, and puts
// it in place under name. Whatever entry had that name is replaced, or with
// keep moved aside under a temporary name in name's folder, which is returned
// (as PutInPlaceKeepingAt). On a failure the new file is removed again.
template <typename TFill>
std::string MakeInPlace(const TFolder& folder, const std::string& name, bool keep, TFill fill) {
  std::string tempName;
  TFileHandle file = CreateTempFileAt(folder, FolderOfName(name), kTempPrefix, tempName);
  try {
    fill(file);
    // On the disk before it has its name: a backup is whole before the file
    // it holds changes.
    FlushFile(file);
    CloseFile(file);
    return PutInPlaceKeepingAt(folder, tempName, name, keep);
  } catch (...) {
    file = TFileHandle();
    Discard(folder, tempName);
    throw;
  }
}

}  // namespace

unsigned NextTempNumber() {
  // Numbers follow on from a start that differs from run to run, so that the
  // threads of one run never try the same name and runs seldom do.
  static std::atomic<unsigned> next = [] {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761u ^ static_cast<unsigned>(now.LowPart);
  }();
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool CheckReplaceableAt(const TFolder& folder, const std::string& name, bool needed) {
  const DWORD attributes = ::GetFileAttributesA(PathAt(folder, name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A name too long for the system holds nothing: a clean file has no side
    // file to remove there.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        (error == ERROR_FILENAME_EXCED_RANGE && !needed))
      return false;
    RaiseError(error);
  }
  // A link to a folder is a name like any other; a folder itself is not.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    RaiseError(ERROR_ACCESS_DENIED);
  return true;
}

TFileHandle CreateTempFileAt(const TFolder& folder, const std::string& subfolder, std::string_view prefix,
                             std::string& name) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const int error =
      TryTempNames(subfolder, prefix, name, ERROR_FILE_EXISTS, [&](const std::string& candidate) {
        handle = ::CreateFileA(PathAt(folder, candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0;
      });
  if (error != 0) RaiseError(static_cast<DWORD>(error));
  return TFileHandle(reinterpret_cast<std::intptr_t>(handle));
}

void TakePermissions(TFileHandle&, TFileHandle&, const TFileIdentity&) {
  // A new file takes the access control list its folder hands down, as the
  // source file does unless it was given one of its own; Windows has no
  // permission bits to give.
}

void RenameAt(const TFolder& folder, const std::string& from, const std::string& to) {
  if (!::MoveFileExA(PathAt(folder, from).c_str(), PathAt(folder, to).c_str(), MOVEFILE_REPLACE_EXISTING))
    RaiseLastError();
}

void DeleteAt(const TFolder& folder, const std::string& name) {
  // Wine removes a symbolic link's target, not the link: a name that leads
  // elsewhere is first taken by an empty file of the tool's own, which a
  // rename puts in the link's place, and that file is then removed.
  if (LinkAt(folder, name)) MakeInPlace(folder, name, false, [](TFileHandle&) {});
  if (!::DeleteFileA(PathAt(folder, name).c_str())) RaiseLastError();
}

TReplaceWay PrepareReplacement(TFileHandle& input, const TFileIdentity& identity, TFileHandle& temp) {
  // A file of several names is rewritten in place: a rename would part it
  // from its other names, which would keep the old content.
  if (identity.Links != 1) return TReplaceWay::rwCopyInPlace;
  const BY_HANDLE_FILE_INFORMATION info = InformationOf(HandleOf(input));
  TakeBasicInfo(HandleOf(temp), info.dwFileAttributes, &info.ftCreationTime, nullptr);
  return TReplaceWay::rwRename;
}

void HoldForReplacement(const TFolder& folder, const std::string& name, TFileHandle& input) {
  // The input's sharing already refuses every writer, but not a second
  // reader, such as another run that has read the file too. The file is opened
  // anew asking to remove it, which no opener that does not share that
  // allows, and from then on refuses every other opener. In the moment
  // between the two openings another process may change the file: the opening
  // then finds it changed.
  const TFileIdentity read = win32::IdentityOf(InformationOf(HandleOf(input)));
  CloseFile(input);
  input = OpenUnchanged(folder, name, GENERIC_READ | DELETE, read);
}

void CheckUnchangedAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity) {
  TFileIdentity now;
  if (!IdentityAt(folder, name, now) || !now.SameContentAs(identity)) RaiseError(ERROR_SHARING_VIOLATION);
}

void WatchForWriters(TFileHandle&, TFileIdentity&) {
  // The input's sharing has refused every opening for writing since it was
  // opened, and refuses them until it is closed.
}

void CheckNoWriterSince(TFileHandle&, const TFileIdentity&) {
  // The input's sharing has refused every opening for writing since it was
  // opened.
}

void CheckWritableAt(const TFolder&, const std::string&, TFileHandle& input) {
  // A read-only file cannot be replaced, nor written in place.
  if (InformationOf(HandleOf(input)).dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    RaiseError(ERROR_ACCESS_DENIED);
}

void CheckBackupAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity,
                   const std::string& backupName) {
  const DWORD attributes = ::GetFileAttributesA(PathAt(folder, backupName).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // No entry yet is what a new backup wants; a folder that is not there, or
    // a name too long, is not.
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) RaiseError(error);
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    RaiseError(ERROR_ACCESS_DENIED);
  // The file would be its own backup: the same file by the same name (a file
  // of one name has no other).
  TFileIdentity old;
  if (IdentityAt(folder, backupName, old) && old.Device == identity.Device && old.Inode == identity.Inode &&
      (identity.Links == 1 || SamePath(PathAt(folder, name), PathAt(folder, backupName))))
    RaiseError(ERROR_ACCESS_DENIED);
}

std::string MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                         const TFileIdentity& identity, const std::string& backupName, TReplaceWay) {
  CheckBackupAt(folder, name, identity, backupName);
  // The file is still held, so the copy is made from the open file itself:
  // the bytes that were read and checked.
  const std::string kept = MakeInPlace(folder, backupName, true, [&](TFileHandle& copy) {
    const BY_HANDLE_FILE_INFORMATION info = InformationOf(HandleOf(input));
    CopyContent(HandleOf(input), HandleOf(copy));
    TakeBasicInfo(HandleOf(copy), info.dwFileAttributes, nullptr, &info.ftLastWriteTime);
  });
  return kept.empty() ? kept : kept.substr(FolderOfName(backupName).size());
}

void TakeBackBackupAt(const TFolder& folder, const std::string&, const std::string& backupName,
                      const std::string& kept) {
  if (kept.empty()) {
    DeleteAt(folder, backupName);
  } else {
    RenameAt(folder, FolderOfName(backupName) + kept, backupName);
  }
}

void RemoveKeptBackupAt(const TFolder& folder, const std::string&, const std::string& backupName,
                        const std::string& kept) {
  DeleteAt(folder, FolderOfName(backupName) + kept);
}

void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle& input,
               const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp, TReplaceWay way,
               const std::function<void()>& begins) {
  if (way == TReplaceWay::rwRename) {
    CloseFile(temp);
    CloseFile(input);
    if (!::MoveFileExA(PathAt(folder, tempName).c_str(), PathAt(folder, name).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      RaiseLastError();
    return;
  }
  // Writing needs an opening of its own, which the held input's sharing
  // refuses: it is let go first, and the file must still be the one read.
  CloseFile(input);
  TFileHandle file = OpenUnchanged(folder, name, GENERIC_READ | GENERIC_WRITE, identity);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(HandleOf(temp), &size)) RaiseLastError();
  ReserveSpace(folder, HandleOf(file), static_cast<std::uint64_t>(size.QuadPart));
  if (begins) begins();
  const BY_HANDLE_FILE_INFORMATION written = InformationOf(HandleOf(temp));
  CopyContent(HandleOf(temp), HandleOf(file));
  TakeBasicInfo(HandleOf(file), InformationOf(HandleOf(file)).dwFileAttributes, nullptr,
                &written.ftLastWriteTime);
  // The file is whole on the disk before the temporary file with its result
  // goes.
  FlushFile(file);
  CloseFile(file);
  CloseFile(temp);
  DeleteAt(folder, tempName);
}

std::string PutInPlaceKeepingAt(const TFolder& folder, const std::string& from, const std::string& to,
                                bool taken) {
  std::string kept;
  if (taken) {
    // A read-only file is refused (5) as a move over it is: moved aside, it
    // would stay there, since its removal is refused too.
    const DWORD attributes = ::GetFileAttributesA(PathAt(folder, to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      RaiseError(ERROR_ACCESS_DENIED);
  }
  // A link at to is replaced as a rename replaces it, never kept: Wine moves
  // a link's target, not the link.
  if (taken && !LinkAt(folder, to) && CheckReplaceableAt(folder, to, true)) {
    // No call exchanges two names here: what to holds is moved aside first,
    // under a name that nothing holds, and moved back when from cannot follow.
    const int error = TryTempNames(
        FolderOfName(to), kTempPrefix, kept, ERROR_ALREADY_EXISTS, [&](const std::string& candidate) {
          return ::MoveFileExA(PathAt(folder, to).c_str(), PathAt(folder, candidate).c_str(), 0)
                     ? 0
                     : static_cast<int>(::GetLastError());
        });
    if (error != 0) RaiseError(static_cast<DWORD>(error));
  }
  try {
    RenameAt(folder, from, to);
  } catch (...) {
    if (!kept.empty()) ::MoveFileExA(PathAt(folder, kept).c_str(), PathAt(folder, to).c_str(), 0);
    throw;
  }
  return kept;
}

void ReplaceChangedFileAt(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  // No call exchanges two names here: the backup is made from the held file,
  // and the result is moved over the file.
  CheckReplacement(folder, replacement.Name, replacement.Input, replacement.Identity, replacement.BackupName);
  PutInPlaceAfterDeletedLines(folder, replacement, steps, [&](TReplaceSteps& told) {
    BackUpAndPutResultInPlace(folder, replacement, told);
  });
}

}  // namespace vantrim::platform

namespace vantrim::platform {

// A rewrite in place is left unmarked here: no stream of the file's own is
// written for it.
bool RewriteCutShort(TFileHandle&) { return false; }

void FinishCutShortRewrite(const TFolder&, const std::string&, TFileHandle&) {}

}  // namespace vantrim::platform
