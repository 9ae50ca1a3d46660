// The steps of one file's fix, which the scan may run apart: the file opened,
// filtered into new files beside it, and then committed (the report lines, the
// deleted-lines file, the backup and the replacement). Only the commit changes
// what the folder shows.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "U_ProcessAFile.h"
#include "fix_names.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

struct TFileFix {
  std::string Name;
  // The file as opened: lent to the line reader while it is filtered, then
  // held for the replacement of a changed file. Closed before its turn for a
  // fix that failed or changes nothing, and for one ahead of its turn whose
  // file an earlier commit writes (that fix is then done again at its turn).
  platform::TFileHandle Input;
  platform::TFileIdentity Identity;
  U_ProcessAFile::TRecordCounters Counters;
  // The new files made beside the file: the filtered text, open while a
  // rewrite in place needs it, and the dropped lines.
  TNewFile Temp;
  TNewFile Deleted;
  platform::TReplaceWay Way = platform::TReplaceWay::rwCopyInPlace;
  // How far the fix has come. Work done ahead of the file's turn ends in one
  // of fsGone, fsFailed, fsCutShort, fsClean or fsChanged; only fsClean and
  // fsChanged may be committed without doing the fix again (Ready).
  enum TStage {
    fsNew,       // nothing done yet
    fsGone,      // no longer there, or now a link: passed over (OpenForFix)
    fsFailed,    // the opening or the filtering failed: Failure says why
    fsCutShort,  // an earlier run's rewrite in place was cut short: finished only at the file's turn
    fsOpened,    // open for its filtering (OpenForFix)
    fsClean,     // read through with nothing to change, and let go of (FilterForFix)
    fsChanged,   // filtered into new files beside it, the file open to be replaced (FilterForFix)
    fsLetGo,     // as fsChanged, but the file was let go of since, for another fix: done again
    fsHeld,      // held alone for its replacement and found unchanged (HoldForFix)
  };
  TStage Stage = fsNew;
  // The new files are stored on the disk, so that they may be put in place.
  bool Durable = false;
  // A failure of the opening or the filtering, raised when the fix is committed.
  std::exception_ptr Failure;
  // Whether an entry holds the deleted-lines name. Looked up ahead of the
  // file's turn by the work done there, and kept only while nothing of this
  // run can have changed the folder since; unset, the commit looks it up.
  std::optional<bool> DeletedNameTaken;
  // An earlier run's rewrite in place of the file, cut short, was finished
  // at the file's turn (OpenForFix).
  bool CutShortFinished = false;

  // The work done ahead holds for a commit at the file's turn, once checked.
  bool Ready() const { return Stage == fsClean || Stage == fsChanged; }
  // A failure of the work, kept for the file's turn.
  void Fail(std::exception_ptr failure) {
    Failure = std::move(failure);
    Stage = fsFailed;
  }
};

// Opens the file name of folder for its fix. False when it is no longer there
// or is now a link: the scan then passes it over, as a listing made now would.
// A refused opening is held in fix.Failure (fsFailed). A file whose rewrite in
// place by an earlier run was cut short is first rewritten whole from that
// run's temporary file when atItsTurn, else only marked fsCutShort.
bool OpenForFix(const platform::TFolder& folder, const std::string& name, TFileFix& fix,
                bool atItsTurn = true);

// When the new files of a fix are stored on the disk: now (by the thread that
// commits the fix next), or later, with the others of a batch.
enum class TStoring { stNow, stLater };

// Filters the opened file into new files beside it: the filtered text and the
// dropped lines, each only when it is needed. A file with nothing to change
// gets neither when it fits the buffer. Each new file is stored on the disk,
// or begins to be (fix.Durable tells which), and is closed unless it is the
// source of a rewrite in place. Failures are raised.
void FilterForFix(const platform::TFolder& folder, TFileFix& fix, TStoring storing);

// Makes this run's other threads let go of the file (under any of its names)
// and stay off files until the fix that asked is committed.
using TWaitForOthers = std::function<void(const platform::TFileIdentity& file)>;

// Writes the report lines and puts the fix in place: the deleted-lines file,
// and for a changed file the backup and the replacement. The fix's new files
// must be durable (fix.Durable). waitForOthers (when given) serves
// HoldForFix.
void CommitFix(const platform::TFolder& folder, TFileFix& fix, const TWaitForOthers& waitForOthers = nullptr);

// Holds a changed file alone for its replacement and checks that it is still
// the file that was read (32 when not). waitForOthers (when given) is called
// first for a file of several names, and when the hold is refused, before it
// is tried once more: this run's own workers may have the file open.
void HoldForFix(const platform::TFolder& folder, TFileFix& fix, const TWaitForOthers& waitForOthers);

// FixFile, with waitForOthers for the hold of the file.
void FixFile(const platform::TFolder& folder, const std::string& name, const TWaitForOthers& waitForOthers);

// The one path of a file's fix from its turn to its end, for a run on one
// thread and for the workers' work alike: the file counted and named, then
// filtered (unless doneAhead: fix holds the work done ahead, found still
// current and ready for its commit) and committed. A fix that is not
// doneAhead holds only the file's Name.
void FixAtItsTurn(const platform::TFolder& folder, TFileFix& fix, bool doneAhead,
                  const TWaitForOthers& waitForOthers);

// Writes the line that begins the report of the file name.
void LogFixing(const std::string& name);

// Removes the new files of a fix that will not be committed.
void DiscardFix(const platform::TFolder& folder, TFileFix& fix);

// The report of a fix: the four record count lines, the line naming the
// deleted-lines file, the line of the backup.
void WriteRecordCounts(const U_ProcessAFile::TRecordCounters& counters);
std::string DeletedRecordsLine(const std::string& deletedName);
std::string BackedUpLine(const std::string& filePath, const std::string& backupPath);

}  // namespace vantrim::VantrimCmd4
