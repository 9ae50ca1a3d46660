// The folder scan's decisions, one at a time and depth first: which files are
// fixed, and where the scan writes its own lines. Made apart from carrying them
// out, so that files can be worked on ahead of their turn while every line and
// every change is still made in the scan's order.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

struct TScanEvent {
  enum TKind {
    seFile,         // fix the file Name of Folder
    seNoFiles,      // Folder yielded no entry
    seInvalidMask,  // the mask proved malformed: nothing after it is looked at
    seFolderDone,   // a folder (and every folder below it) is done: the count lines
    seFailed,       // a folder could not be opened or held: Failure ends the run here
  };
  TKind Kind = seFile;
  std::shared_ptr<platform::TFolder> Folder;  // seFile: open; seNoFiles: as it was named
  platform::TFolderIdentity FolderIdentity;   // seFile: Folder's
  std::string Name;
  platform::TFolderPath Path;  // seFolderDone: the folder's path as the scan names it
  std::exception_ptr Failure;
};

class TScanPlan {
 public:
  // The scan of startFolder (with a trailing delimiter) for mask, holding at
  // most foldersHeld folders open at once (never fewer than 16).
  TScanPlan(const std::string& startFolder, const std::string& mask, bool includeSubfolders,
            std::size_t foldersHeld);

  // The next decision; false once the scan is over, or after seFailed.
  // Folders are opened and listed when the scan comes to them.
  bool Next(TScanEvent& event);

  // False once the mask proved malformed.
  bool Result() const { return MaskValid; }

 private:
  // One folder on the path from the start folder to the folder being listed.
  struct TLevel {
    std::shared_ptr<platform::TFolder> Folder;  // null while the scan does not hold it
    std::weak_ptr<platform::TFolder> Opened;    // still open while work ahead holds it
    std::string Name;                           // its name in the folder above
    platform::TFolderPath Path;                 // its path as the scan names it
    platform::TFolderIdentity Identity;
    bool Gone = false;  // found gone, or another folder, when it was opened again
    std::vector<platform::TSearchRec> Entries;
    std::size_t NextEntry = 0;
  };
  bool Step(TScanEvent& event);
  // Lists the opened folder (named name in the level above, of identity) as
  // a new level; false when it yields no entry.
  bool Enter(std::shared_ptr<platform::TFolder> folder, std::string name,
             const platform::TFolderIdentity& identity);
  // The deepest level's folder, opened again from the nearest folder held
  // above it when the scan had let go of it; null when it is gone.
  std::shared_ptr<platform::TFolder> Deepest();
  // Whether the scan keeps level's folder while the deepest level is top: the
  // start folder, the deepest, and above it levels ever farther apart the
  // farther they lie from the deepest (how far apart is set by Scale).
  bool Kept(std::size_t level, std::size_t top) const;
  // Holds level's folder.
  void Hold(std::size_t level, std::shared_ptr<platform::TFolder> folder);
  // Sets Scale for the deepest level and lets go of the folders the scan no
  // longer keeps.
  void LetGoBeyondKept();

  std::string Mask;
  std::string MaskName;
  bool IncludeSubfolders;
  bool MaskValid = true;
  const std::size_t FoldersHeld;
  int Scale = 0;                        // the larger, the more levels are kept
  std::vector<std::size_t> HeldLevels;  // the levels whose folder is held
  std::vector<TLevel> Levels;
  // The identities of the folders on the path, so that a folder met again
  // below itself (a bind mount of a folder above) is not entered for ever.
  std::set<std::pair<std::uint64_t, std::uint64_t>> OnPath;
  bool Started = false;
  bool Ended = false;
  std::string StartFolder;
};

// Writes the scan's own line for a decision that is not a file; raises the
// failure of seFailed.
void WriteScanLine(const TScanEvent& event, const std::string& mask);

}  // namespace vantrim::VantrimCmd4
