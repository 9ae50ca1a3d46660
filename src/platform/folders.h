// Folders of the platform seam: an open folder, its listing and identity, and
// the files opened by name in it. POSIX looks every name up in the folder that
// was opened, so that a folder above it renamed or swapped for a link changes
// nothing; Win32 holds the path. Every refused step raises EInOutError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folder_path.h"

namespace vantrim::platform {

// One entry of a folder listing. Attr carries faDirectory for real folders and
// faVolumeID for volume labels; no other bit is looked at.
struct TSearchRec {
  std::string Name;
  std::uint32_t Attr = 0;
};
inline constexpr std::uint32_t faVolumeID = 8;
inline constexpr std::uint32_t faDirectory = 16;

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

// True when no entry may be removed from the open folder, whoever asks, root
// too (POSIX: an append-only or immutable folder), so that a file made there
// stays; false when entries may be removed, or when the system cannot tell.
bool RefusesRemoval(const TFolder& folder);

// Every entry of the folder, read to the end of the listing before it
// returns, in the file system's order. Links (to files or folders, dangling or
// not), devices, pipes and sockets are left out. Empty when the folder is not
// open or cannot be listed.
std::vector<TSearchRec> ListFolder(TFolder& folder);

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

}  // namespace vantrim::platform
