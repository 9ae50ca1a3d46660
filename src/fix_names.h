// The names a fix writes beside its file, relative to the file's folder: its
// temporary files, its deleted-lines file and its backup. Made and recognised
// here alone, so that the scan, the look-ahead and the commit agree on them.
#pragma once

#include <string>
#include <utility>

#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

// The names that the commit of the fix of the file name may write or remove
// besides the file itself.
struct TFixNames {
  std::string Deleted;  // the deleted-lines file
  std::string Backup;   // the backup; empty without one

  // True when other is one of them.
  bool Holds(const std::string& other) const {
    return other == Deleted || (!Backup.empty() && other == Backup);
  }
};

// The names of the fix of the file name, as the switches of this run make them.
TFixNames FixNamesOf(const std::string& name);

// True when the backup names lead into another folder (the backup prefix
// holds a delimiter, or on Windows a drive), which the scan may not have
// listed yet.
bool BackupElsewhere();

// A new, empty temporary file of the fix in folder, open for writing; its name
// (platform::IsTempName holds for it) in name.
platform::TFileHandle CreateFixTempFile(const platform::TFolder& folder, std::string& name);

// Removes the file name (relative to folder) that a fix made and no longer
// needs, and empties name; a failure to remove it is not the fix's, which is
// over, so it is not reported.
void RemoveQuietly(const platform::TFolder& folder, std::string& name);

// A new file that a fix makes beside its file (the filtered text, the dropped
// lines): its name and its handle together, from its making until it is put
// in place under another name (TakeName) or removed (Discard).
struct TNewFile {
  std::string Name;              // relative to the fix's folder; "" while none is made
  platform::TFileHandle Handle;  // while the fix holds it open

  // Makes it in folder, new and empty, and returns it open for writing. The
  // name is the fix's only once the file is made: a name that was tried and
  // found taken is someone else's, never to be removed.
  platform::TFileHandle Create(const platform::TFolder& folder) {
    std::string made;
    platform::TFileHandle file = CreateFixTempFile(folder, made);
    Name = std::move(made);
    return file;
  }
  // Put in place, or handed on: nothing of it is the fix's to remove any more.
  std::string TakeName() { return std::exchange(Name, std::string()); }
  // Closes it and removes it, when it was made.
  void Discard(const platform::TFolder& folder) {
    Handle = platform::TFileHandle();
    RemoveQuietly(folder, Name);
  }
};

}  // namespace vantrim::VantrimCmd4
