// The folder scan: listing, pass-over rules, mask test, recursion, totals.
#include <string>

#include "VantrimCmd4.h"
#include "ascii.h"
#include "mask/file_mask.h"
#include "path_rules.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

namespace {

// Recycle bins, dot entries and volume labels are never looked at, at any depth.
bool PassedOver(const platform::TSearchRec& entry) {
  if (entry.Name.empty() || entry.Name[0] == '.') return true;
  if (entry.Attr & platform::faVolumeID) return true;
  const std::string upper = AsciiUpper(entry.Name);
  return upper == "RECYCLED" || upper == "$RECYCLE.BIN";
}

// Scans the open folder (closed when it could not be opened).
bool ScanFolder(platform::TFolder& folder, const std::string& mask, bool includeSubfolders) {
  bool result = true;
  // The whole listing is read before any entry is acted on, so the files this
  // run creates in the folder (temporary, deleted-lines and backup files) are
  // never met by the same listing.
  const std::vector<platform::TSearchRec> entries = platform::ListFolder(folder);
  if (entries.empty()) {
    LogError("No files in folder " + folder.Path());
  } else {
    const std::string maskName = FileNamePart(mask);
    for (const platform::TSearchRec& entry : entries) {
      if (!result) break;
      if (PassedOver(entry)) continue;
      if (entry.Attr & platform::faDirectory) {
        if (!includeSubfolders) continue;
        platform::TFolder subfolder;
        if (platform::OpenSubfolder(folder, entry.Name, subfolder) ==
            platform::TSubfolderOpening::soPassedOver)
          continue;
        result = ScanFolder(subfolder, mask, includeSubfolders);
        continue;
      }
      bool matches = false;
      try {
        matches = MatchesMask(entry.Name, maskName);
      } catch (const EMaskException&) {
        result = LogError("Invalid mask \"" + mask + " \" entered, see documentation");
        continue;
      }
      if (matches) FixFile(folder, entry.Name);
    }
  }
  LogLine(std::to_string(FilesProcessed) + " Files processed");
  LogLine(std::to_string(FilesChanged) + " Files changed");
  return result;
}

}  // namespace

bool SearchFolder(const std::string& folder, const std::string& mask, bool includeSubfolders) {
  platform::TFolder opened = platform::OpenFolder(AddTrailingDelimiter(folder));
  return ScanFolder(opened, mask, includeSubfolders);
}

}  // namespace vantrim::VantrimCmd4
