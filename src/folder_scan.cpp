// The folder scan: listing, pass-over rules, mask test, descent, totals.
#include <cstdlib>
#include <string>
#include <thread>

#include "VantrimCmd4.h"
#include "ascii.h"
#include "dry_run.h"
#include "fix_pipeline.h"
#include "mask/file_mask.h"
#include "path_rules.h"
#include "platform/platform.h"
#include "scan_plan.h"

namespace vantrim::VantrimCmd4 {

namespace {

// Recycle bins, dot entries and volume labels are never looked at, at any depth.
bool PassedOver(const platform::TSearchRec& entry) {
  if (entry.Name.empty() || entry.Name[0] == '.') return true;
  if (entry.Attr & platform::faVolumeID) return true;
  const std::string upper = AsciiUpper(entry.Name);
  return upper == "RECYCLED" || upper == "$RECYCLE.BIN";
}

// The number of files worked on at once: VANTRIM_JOBS when it is a whole
// number from 1 on, else one for each core.
unsigned WorkerCount() {
  constexpr unsigned long kMost = 256;
  if (const char* jobs = std::getenv("VANTRIM_JOBS")) {
    char* end = nullptr;
    unsigned long count = std::strtoul(jobs, &end, 10);
    if (end != jobs && *end == '\0' && count >= 1 && jobs[0] != '-')
      return static_cast<unsigned>(std::min(count, kMost));
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

TScanPlan::TScanPlan(const std::string& startFolder, const std::string& mask, bool includeSubfolders)
    : Mask(mask),
      MaskName(FileNamePart(mask)),
      IncludeSubfolders(includeSubfolders),
      StartFolder(startFolder) {}

bool TScanPlan::Enter(std::shared_ptr<platform::TFolder> folder) {
  TLevel level;
  level.Entries = platform::ListFolder(*folder);
  level.Folder = std::move(folder);
  const bool listed = !level.Entries.empty();
  Levels.push_back(std::move(level));
  return listed;
}

bool TScanPlan::Next(TScanEvent& event) {
  event = TScanEvent();
  if (!Started) {
    Started = true;
    // The whole listing is read before any entry is acted on, so the files
    // this run creates in the folder (temporary, deleted-lines and backup
    // files) are never met by the same listing.
    if (!Enter(std::make_shared<platform::TFolder>(platform::OpenFolder(StartFolder)))) {
      event.Kind = TScanEvent::seNoFiles;
      event.Folder = Levels.back().Folder;
      return true;
    }
  }
  while (!Levels.empty()) {
    TLevel& level = Levels.back();
    // After a malformed mask no further entry is looked at anywhere.
    while (MaskValid && level.NextEntry < level.Entries.size()) {
      const platform::TSearchRec& entry = level.Entries[level.NextEntry++];
      if (PassedOver(entry)) continue;
      if (entry.Attr & platform::faDirectory) {
        if (!IncludeSubfolders) continue;
        auto subfolder = std::make_shared<platform::TFolder>();
        if (platform::OpenSubfolder(*level.Folder, entry.Name, *subfolder) ==
            platform::TSubfolderOpening::soPassedOver)
          continue;
        if (!Enter(std::move(subfolder))) {
          event.Kind = TScanEvent::seNoFiles;
          event.Folder = Levels.back().Folder;
          return true;
        }
        return Next(event);
      }
      bool matches = false;
      try {
        matches = MatchesMask(entry.Name, MaskName);
      } catch (const EMaskException&) {
        MaskValid = false;
        event.Kind = TScanEvent::seInvalidMask;
        event.Folder = level.Folder;
        return true;
      }
      if (matches) {
        event.Kind = TScanEvent::seFile;
        event.Folder = level.Folder;
        event.Name = entry.Name;
        return true;
      }
    }
    event.Kind = TScanEvent::seFolderDone;
    event.Folder = std::move(level.Folder);
    Levels.pop_back();
    return true;
  }
  return false;
}

void WriteScanLine(const TScanEvent& event, const std::string& mask) {
  switch (event.Kind) {
    case TScanEvent::seNoFiles: LogError("No files in folder " + event.Folder->Path()); break;
    case TScanEvent::seInvalidMask:
      LogError("Invalid mask \"" + mask + " \" entered, see documentation");
      break;
    case TScanEvent::seFolderDone:
      LogLine(std::to_string(FilesProcessed) + " Files processed");
      LogLine(std::to_string(FilesChanged) + " Files changed");
      break;
    case TScanEvent::seFile: break;
  }
}

bool SearchFolder(const std::string& folder, const std::string& mask, bool includeSubfolders) {
  TScanPlan plan(AddTrailingDelimiter(folder), mask, includeSubfolders);
  const unsigned workers = WorkerCount();
  // A backup prefix that names another folder writes where the scan has not
  // listed yet: such a run is not worked ahead.
  const bool backupElsewhere = BackupPrefix.find(platform::kPathDelimiter) != std::string::npos ||
                               (platform::kDriveColon && BackupPrefix.find(':') != std::string::npos);
  if (DryRun) {
    PreviewScan(plan, mask);
  } else if (workers > 1 && !backupElsewhere && FilesAhead(workers) >= 2) {
    RunFixPipeline(plan, mask, workers);
  } else {
    TScanEvent event;
    while (plan.Next(event)) {
      if (event.Kind == TScanEvent::seFile) {
        FixFile(*event.Folder, event.Name);
      } else {
        WriteScanLine(event, mask);
      }
    }
  }
  return plan.Result();
}

}  // namespace vantrim::VantrimCmd4
