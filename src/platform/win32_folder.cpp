// Win32 backend of the platform seam: open folders, their listings, and the
// files opened by name in them. An open folder is held by a handle that lets
// nobody else rename or remove it, so the paths formed in it keep naming the
// folder that was listed; a reparse point (a symbolic link or a junction) met
// at a name is never listed, entered or opened through.
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

namespace {

// Opens the folder at path (the current folder when empty) so that it stays
// where it is while it is held: others may list it and make and remove files
// in it, but not rename or remove the folder itself.
HANDLE HoldFolder(const std::string& path, DWORD flags) {
  return ::CreateFileA(path.empty() ? "." : path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

void Release(void* native) {
  if (native != nullptr) ::CloseHandle(static_cast<HANDLE>(native));
}

bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A refusal that comes of the process's lack of handles (or the memory for
// them), not of the folder: such a folder is not one that cannot be read.
void RaiseWhenOutOfHandles(DWORD error) {
  if (error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
      error == ERROR_NO_SYSTEM_RESOURCES)
    win32::RaiseError(error);
}

}  // namespace

TFolder& TFolder::operator=(TFolder&& other) noexcept {
  if (this != &other) {
    Release(Native);
    FolderPath = std::move(other.FolderPath);
    Native = other.Native;
    other.Native = nullptr;
  }
  return *this;
}

TFolder::~TFolder() { Release(Native); }

TFolder OpenFolder(const std::string& listingFolder) {
  HANDLE held = HoldFolder(listingFolder, 0);
  if (held == INVALID_HANDLE_VALUE) RaiseWhenOutOfHandles(::GetLastError());
  return TFolder(listingFolder, held == INVALID_HANDLE_VALUE ? nullptr : held);
}

TSubfolderOpening OpenSubfolder(const TFolder& parent, const std::string& name, TFolder& subfolder) {
  const TFolderPath subfolderPath(parent.PathParts(), name, kPathDelimiter);
  const std::string path = parent.Path() + name;
  subfolder = TFolder(subfolderPath, nullptr);
  HANDLE held = HoldFolder(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (held == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    RaiseWhenOutOfHandles(error);
    return IsGone(error) ? TSubfolderOpening::soPassedOver : TSubfolderOpening::soUnreadable;
  }
  TFolder opened(subfolderPath, held);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(held, &info)) return TSubfolderOpening::soUnreadable;
  // Now that the entry is held it cannot be swapped, so its name tells what
  // it is. Wine shows a symbolic link as a reparse point only by its name, and
  // opens the folder it leads to.
  const DWORD named = ::GetFileAttributesA(path.c_str());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || named == INVALID_FILE_ATTRIBUTES ||
      ((info.dwFileAttributes | named) & FILE_ATTRIBUTE_REPARSE_POINT))
    return TSubfolderOpening::soPassedOver;
  subfolder = std::move(opened);
  return TSubfolderOpening::soOpened;
}

TFolderIdentity FolderIdentity(const TFolder& folder) {
  const TFileIdentity identity =
      win32::IdentityOf(win32::InformationOf(static_cast<HANDLE>(folder.NativeHandle())));
  return {identity.Device, identity.Inode};
}

// Windows has no attribute that keeps every user, the administrator too, from
// removing a folder's entries. A folder whose access list lets this user make
// files but not remove them is not told apart: that would take the access
// check of a file not yet made, and it is refused at the removal anyway.
bool RefusesRemoval(const TFolder&) { return false; }

std::vector<TSearchRec> ListFolder(TFolder& folder) {
  std::vector<TSearchRec> entries;
  if (!folder.IsOpen()) return entries;
  WIN32_FIND_DATAA data;
  win32::TFindHandle find(folder.Path() + "*.*", data);
  if (!find.IsOpen()) {
    RaiseWhenOutOfHandles(::GetLastError());
    return entries;
  }
  // The whole listing is read before anything acts on it. Reparse points,
  // files and folders alike, are left out, and so are names that a path
  // cannot reach as they are (made by another system): the system drops a
  // name's last dots and blanks, and reads a colon as the start of a stream,
  // so that "a.txt." would open "a.txt", another file.
  do {
    const std::string_view name(data.cFileName);
    const bool reachable =
        name.find(':') == std::string_view::npos &&
        (name.empty() || (name.back() != '.' && name.back() != ' ') || name == "." || name == "..");
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && reachable)
      entries.push_back({data.cFileName, data.dwFileAttributes});
  } while (find.Next(data));
  return entries;
}

TInputOpening OpenInputAt(const TFolder& folder, const std::string& name, TFileHandle& file,
                          TFileIdentity& identity) {
  // Without backup semantics a folder is refused (5).
  win32::TOpenedEntry input = win32::OpenEntry(static_cast<HANDLE>(folder.NativeHandle()), folder.Path(),
                                               name, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
  if (!input.File.IsOpen()) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return TInputOpening::ioGone;
    win32::RaiseLastError();
  }
  if (input.ThroughLink) return TInputOpening::ioLink;
  if (::GetFileType(win32::HandleOf(input.File)) != FILE_TYPE_DISK) win32::RaiseError(ERROR_ACCESS_DENIED);
  identity = win32::IdentityOf(input.Info);
  file = std::move(input.File);
  return TInputOpening::ioOpened;
}

bool IdentityAt(const TFolder& folder, const std::string& name, TFileIdentity& identity) {
  // Asks for the attributes alone, which no other opener's sharing refuses.
  const win32::TOpenedEntry entry =
      win32::OpenEntry(static_cast<HANDLE>(folder.NativeHandle()), folder.Path(), name, FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
  if (!entry.File.IsOpen() || entry.ThroughLink || (entry.Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  identity = win32::IdentityOf(entry.Info);
  return true;
}

}  // namespace vantrim::platform
