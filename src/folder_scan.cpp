// The folder scan: listing, pass-over rules, mask test, descent, totals.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "VantrimCmd4.h"
#include "ascii.h"
#include "dry_run.h"
#include "fix_pipeline.h"
#include "fix_names.h"
#include "mask/file_mask.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/threads.h"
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
  return platform::ProcessorCount();
}

// The highest scale the scan uses: the levels kept then are more than any
// budget of folders.
constexpr int kWidestScale = 12;

// log2(n), rounded down, for n of 1 or more.
int Log2(std::size_t n) { return static_cast<int>(std::bit_width(n)) - 1; }

// The step between the kept levels at a distance (1 for the deepest level)
// from the deepest, as a power of two: levels twice as far lie twice as far
// apart, and a larger scale keeps more of them.
int StepAt(std::size_t distance, int scale) { return std::max(0, Log2(distance) - scale); }

// How many levels Kept keeps at scale while the deepest level is top.
std::size_t KeptCount(int scale, std::size_t top) {
  std::size_t count = top > 0 ? 2 : 1;  // the start folder and the deepest
  // The levels at a distance from 2^m to 2^(m+1) - 1 from the deepest, below
  // it and above the start folder, lie 2^StepAt apart.
  for (int m = 1; m < 63 && (std::size_t{1} << m) <= top; ++m) {
    const std::size_t last = top + 1 - (std::size_t{1} << m);
    const std::size_t first =
        (std::size_t{1} << (m + 1)) <= top + 1 ? top + 2 - (std::size_t{1} << (m + 1)) : 1;
    const int step = StepAt(std::size_t{1} << m, scale);
    if (step >= 63) continue;
    count += last / (std::size_t{1} << step) - (first - 1) / (std::size_t{1} << step);
  }
  return count;
}

}  // namespace

TScanPlan::TScanPlan(const std::string& startFolder, const std::string& mask, bool includeSubfolders,
                     std::size_t foldersHeld)
    : Mask(mask),
      MaskName(FileNamePart(mask)),
      IncludeSubfolders(includeSubfolders),
      FoldersHeld(std::max<std::size_t>(foldersHeld, 1)),
      Scale(kWidestScale),
      StartFolder(startFolder) {}

bool TScanPlan::Enter(std::shared_ptr<platform::TFolder> folder, std::string name,
                      const platform::TFolderIdentity& identity) {
  TLevel level;
  level.Name = std::move(name);
  level.Path = folder->PathParts();
  level.Identity = identity;
  if (folder->IsOpen()) level.Entries = platform::ListFolder(*folder);
  level.Opened = folder;
  const bool listed = !level.Entries.empty();
  if (listed) OnPath.emplace(level.Identity.Device, level.Identity.Inode);
  Levels.push_back(std::move(level));
  Hold(Levels.size() - 1, std::move(folder));
  LetGoBeyondKept();
  return listed;
}

bool TScanPlan::Kept(std::size_t level, std::size_t top) const {
  // Climbing back out of a deep tree, a folder let go of is opened again
  // from the nearest kept one above it, and the levels on the way that are
  // kept for it are held again: each level is opened again a few times at
  // most for each doubling of the depth.
  if (level == 0 || level == top) return true;
  const int step = StepAt(top - level + 1, Scale);
  return step < 63 && level % (std::size_t{1} << step) == 0;
}

void TScanPlan::Hold(std::size_t level, std::shared_ptr<platform::TFolder> folder) {
  if (!Levels[level].Folder) HeldLevels.push_back(level);
  Levels[level].Folder = std::move(folder);
}

void TScanPlan::LetGoBeyondKept() {
  const std::size_t top = Levels.size() - 1;
  // The deeper the tree, the fewer levels at each distance fit the budget;
  // as the scan climbs back, more of them do again.
  while (Scale > -63 && KeptCount(Scale, top) > FoldersHeld) --Scale;
  while (Scale < kWidestScale && KeptCount(Scale + 1, top) <= FoldersHeld) ++Scale;
  std::erase_if(HeldLevels, [&](std::size_t level) {
    if (Kept(level, top)) return false;
    Levels[level].Folder.reset();
    return true;
  });
}

std::shared_ptr<platform::TFolder> TScanPlan::Deepest() {
  const std::size_t top = Levels.size() - 1;
  if (Levels[top].Gone) return nullptr;
  if (Levels[top].Folder) return Levels[top].Folder;
  // From the nearest level above that is open, one name at a time, never
  // through a link, and each folder checked to be the one listed: a folder
  // renamed, removed or swapped meanwhile is gone, and so is what was below.
  std::size_t from = top;
  std::shared_ptr<platform::TFolder> at;
  for (;; --from) {
    if ((at = Levels[from].Folder)) break;
    if ((at = Levels[from].Opened.lock())) {
      if (Kept(from, top)) Hold(from, at);
      break;
    }
  }
  for (std::size_t level = from + 1; level <= top; ++level) {
    TLevel& next = Levels[level];
    std::shared_ptr<platform::TFolder> opened = next.Opened.lock();
    if (!opened) {
      opened = std::make_shared<platform::TFolder>();
      const platform::TSubfolderOpening opening = platform::OpenSubfolder(*at, next.Name, *opened);
      // Listed once, it is no folder that cannot be read: a refusal now is a failure.
      if (opening == platform::TSubfolderOpening::soUnreadable) RaiseInOutError(5);
      if (opening == platform::TSubfolderOpening::soPassedOver ||
          platform::FolderIdentity(*opened) != next.Identity) {
        for (std::size_t gone = level; gone <= top; ++gone) Levels[gone].Gone = true;
        return nullptr;
      }
      next.Opened = opened;
    }
    if (Kept(level, top)) Hold(level, opened);
    at = std::move(opened);
  }
  return at;
}

bool TScanPlan::Next(TScanEvent& event) {
  event = TScanEvent();
  if (Ended) return false;
  try {
    if (Step(event)) return true;
  } catch (...) {
    // Made an event of its own, so that it ends the run at its place in the
    // scan's order, after every decision before it has been carried out.
    event = TScanEvent();
    event.Kind = TScanEvent::seFailed;
    event.Failure = std::current_exception();
    Ended = true;
    return true;
  }
  Ended = true;
  return false;
}

bool TScanPlan::Step(TScanEvent& event) {
  if (!Started) {
    Started = true;
    // The whole listing is read before any entry is acted on, so the files
    // this run creates in the folder (temporary, deleted-lines and backup
    // files) are never met by the same listing.
    auto start = std::make_shared<platform::TFolder>(platform::OpenFolder(StartFolder));
    const platform::TFolderIdentity identity =
        start->IsOpen() ? platform::FolderIdentity(*start) : platform::TFolderIdentity();
    if (!Enter(std::move(start), "", identity)) {
      event.Kind = TScanEvent::seNoFiles;
      event.Folder = Levels.back().Folder;
      return true;
    }
  }
  while (!Levels.empty()) {
    TLevel& level = Levels.back();
    bool entered = false;
    // After a malformed mask no further entry is looked at anywhere.
    while (!entered && MaskValid && level.NextEntry < level.Entries.size()) {
      const platform::TSearchRec& entry = level.Entries[level.NextEntry++];
      if (PassedOver(entry)) continue;
      if (entry.Attr & platform::faDirectory) {
        if (!IncludeSubfolders) continue;
        const std::shared_ptr<platform::TFolder> folder = Deepest();
        if (!folder) continue;
        auto subfolder = std::make_shared<platform::TFolder>();
        if (platform::OpenSubfolder(*folder, entry.Name, *subfolder) ==
            platform::TSubfolderOpening::soPassedOver)
          continue;
        platform::TFolderIdentity identity;
        if (subfolder->IsOpen()) {
          identity = platform::FolderIdentity(*subfolder);
          if (OnPath.count({identity.Device, identity.Inode}) != 0) continue;  // a folder inside itself
        }
        if (!Enter(std::move(subfolder), entry.Name, identity)) {
          event.Kind = TScanEvent::seNoFiles;
          event.Folder = Levels.back().Folder;
          return true;
        }
        entered = true;  // the new level is listed next (level no longer refers to a level)
        continue;
      }
      bool matches = false;
      try {
        matches = MatchesMask(entry.Name, MaskName);
      } catch (const EMaskException&) {
        MaskValid = false;
        event.Kind = TScanEvent::seInvalidMask;
        return true;
      }
      if (!matches) continue;
      event.Folder = Deepest();
      if (!event.Folder) continue;  // gone with its folder, as an entry gone since the listing is
      event.Kind = TScanEvent::seFile;
      event.FolderIdentity = Levels.back().Identity;
      event.Name = entry.Name;
      return true;
    }
    if (entered) continue;
    const TLevel& done = Levels.back();
    if (!done.Entries.empty()) OnPath.erase({done.Identity.Device, done.Identity.Inode});
    event.Kind = TScanEvent::seFolderDone;
    event.Path = done.Path;
    std::erase(HeldLevels, Levels.size() - 1);
    Levels.pop_back();
    if (!Levels.empty()) LetGoBeyondKept();
    return true;
  }
  return false;
}

void WriteScanLine(const TScanEvent& event, const std::string& mask) {
  switch (event.Kind) {
    case TScanEvent::seFailed: std::rethrow_exception(event.Failure);
    case TScanEvent::seNoFiles: LogError("No files in folder " + PrintedName(event.Folder->Path())); break;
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
  const unsigned workers = WorkerCount();
  // A backup prefix that names another folder writes where the scan has not
  // listed yet: such a run is not worked ahead.
  std::size_t ahead = workers > 1 && !BackupElsewhere() && !DryRun ? FilesAhead(workers) : 0;
  if (ahead < 2) ahead = 0;
  TScanPlan plan(AddTrailingDelimiter(folder), mask, includeSubfolders, FoldersHeld(ahead));
  if (DryRun) {
    PreviewScan(plan, mask);
  } else if (ahead > 0) {
    RunFixPipeline(plan, mask, workers, ahead);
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
