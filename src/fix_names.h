// The names a fix writes beside its file, relative to the file's folder: its
// temporary files, its deleted-lines file and its backup. Made and recognised
// here alone, so that the scan, the look-ahead and the commit agree on them.
#pragma once

#include <string>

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

}  // namespace vantrim::VantrimCmd4
