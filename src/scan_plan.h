// The folder scan's decisions, one at a time and depth first: which files are
// fixed, and where the scan writes its own lines. Made apart from carrying them
// out, so that files can be worked on ahead of their turn while every line and
// every change is still made in the scan's order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

struct TScanEvent {
  enum TKind {
    seFile,         // fix the file Name of Folder
    seNoFiles,      // Folder yielded no entry
    seInvalidMask,  // the mask proved malformed: nothing after it is looked at
    seFolderDone,   // Folder (and every folder below it) is done: the count lines
  };
  TKind Kind = seFile;
  std::shared_ptr<platform::TFolder> Folder;
  std::string Name;
};

class TScanPlan {
 public:
  // The scan of startFolder (with a trailing delimiter) for mask.
  TScanPlan(const std::string& startFolder, const std::string& mask, bool includeSubfolders);

  // The next decision; false once the scan is over. Folders are opened and
  // listed when the scan comes to them.
  bool Next(TScanEvent& event);

  // False once the mask proved malformed.
  bool Result() const { return MaskValid; }

 private:
  struct TLevel {
    std::shared_ptr<platform::TFolder> Folder;
    std::vector<platform::TSearchRec> Entries;
    std::size_t NextEntry = 0;
  };
  // Opens and lists the folder as a new level; false when it yields no entry.
  bool Enter(std::shared_ptr<platform::TFolder> folder);

  std::string Mask;
  std::string MaskName;
  bool IncludeSubfolders;
  bool MaskValid = true;
  std::vector<TLevel> Levels;
  bool Started = false;
  std::string StartFolder;
};

// Writes the scan's own line for a decision that is not a file.
void WriteScanLine(const TScanEvent& event, const std::string& mask);

}  // namespace vantrim::VantrimCmd4
