// The names a fix writes beside its file.
#include "fix_names.h"

#include "VantrimCmd4.h"
#include "path_rules.h"
#include "platform/in_out_error.h"

namespace vantrim::VantrimCmd4 {

TFixNames FixNamesOf(const std::string& name) {
  // An empty prefix must give an empty name here, since prefix plus name would otherwise equal the
  // file itself; a prefix "old_" makes "a.txt" into "old_a.txt".
  return {FileNamePart(DeletedLinesPath(name)), BackupPrefix.empty() ? std::string() : BackupPrefix + name};
}

bool BackupElsewhere() {
  // Windows takes a slash for a delimiter too (no second byte of a character
  // is one).
  return platform::AfterLastDelimiter(BackupPrefix) > 0 ||
         (platform::kDriveColon && BackupPrefix.find('/') != std::string::npos);
}

platform::TFileHandle CreateFixTempFile(const platform::TFolder& folder, std::string& name) {
  return platform::CreateTempFileAt(folder, "", platform::kTempPrefix, name);
}

void RemoveQuietly(const platform::TFolder& folder, std::string& name) {
  // Empty when none was made or TakeName handed it on, so discarding twice is harmless.
  if (name.empty()) return;
  try {
    platform::DeleteAt(folder, name);
  } catch (const EInOutError&) {
  }
  // Emptied even after a failed deletion, so it is not tried again.
  name.clear();
}

}  // namespace vantrim::VantrimCmd4
