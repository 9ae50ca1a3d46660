// The steps of the replacement of a changed file that are the same on every
// backend, made of the backends' own steps.
#include "platform/replace_steps.h"

#include "platform/in_out_error.h"

namespace vantrim::platform {

void CheckReplacement(const TFolder& folder, const std::string& name, TFileHandle& input,
                      const TFileIdentity& identity, const std::string& backupName) {
  CheckWritableAt(folder, name, input);
  if (!backupName.empty()) CheckBackupAt(folder, name, identity, backupName);
}

namespace {

// Removes the entry name of folder, when there is one, without reporting a
// failure: the fix does not depend on it.
void RemoveQuietlyAt(const TFolder& folder, const std::string& name) {
  if (name.empty()) return;
  try {
    DeleteAt(folder, name);
  } catch (const EInOutError&) {
  }
}

// Passes on to the caller at once that the result is taken, and the other
// steps only once the file holds its result, in their order.
class TStepsOnceInPlace final : public TReplaceSteps {
 public:
  explicit TStepsOnceInPlace(TReplaceSteps& caller) : Caller(caller) {}
  void DeletedLinesSaved() override { Saved = true; }
  void ResultTaken() override {
    Taken = true;
    Caller.ResultTaken();
  }
  void BackedUp() override { Backed = true; }
  // Tells what stays: the dropped lines unless they were taken back.
  void TellTheRest(bool linesStay) {
    if (Saved && linesStay) Caller.DeletedLinesSaved();
    if (Backed) Caller.BackedUp();
  }
  bool Taken = false;

 private:
  TReplaceSteps& Caller;
  bool Saved = false, Backed = false;
};

// True when the file is its original after a failure of the replacement: its
// result was never taken, or the exchange that took it was undone (the
// original's inode at its name). A rewrite in place that was begun may have
// written part of the file.
bool FileIsItsOriginal(const TFolder& folder, const TReplacement& replacement, bool taken) {
  if (!taken) return true;
  if (replacement.Way != TReplaceWay::rwRename) return false;
  TFileIdentity now;
  try {
    return IdentityAt(folder, replacement.Name, now) && now.Device == replacement.Identity.Device &&
           now.Inode == replacement.Identity.Inode;
  } catch (const EInOutError&) {
    return false;
  }
}

}  // namespace

void PutInPlaceAfterDeletedLines(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps,
                                 const std::function<void(TReplaceSteps&)>& putFile) {
  // The dropped lines are in place before the file loses them, so that after
  // a crash they are in one or the other; an earlier run's stay until the
  // file holds its result.
  const bool dropped = !replacement.DeletedTempName.empty();
  const std::string earlier = dropped ? PutInPlaceKeepingAt(folder, replacement.DeletedTempName,
                                                            replacement.DeletedName, replacement.DeletedNameTaken)
                                      : std::string();
  TStepsOnceInPlace told(steps);
  if (dropped) told.DeletedLinesSaved();
  try {
    putFile(told);
  } catch (...) {
    const bool takenBack = dropped && FileIsItsOriginal(folder, replacement, told.Taken);
    if (takenBack) {
      try {
        if (earlier.empty()) {
          DeleteAt(folder, replacement.DeletedName);
        } else {
          RenameAt(folder, earlier, replacement.DeletedName);
        }
      } catch (const EInOutError&) {
        // The failure that ended the fix is the one reported.
      }
    }
    told.TellTheRest(!takenBack);
    throw;
  }
  RemoveQuietlyAt(folder, earlier);
  RemoveQuietlyAt(folder, replacement.StaleName);
  told.TellTheRest(true);
}

void BackUpBeforeReplacing(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  if (replacement.BackupName.empty()) return;
  MakeBackupAt(folder, replacement.Name, replacement.Input, replacement.Identity, replacement.BackupName,
               replacement.Way);
  steps.BackedUp();
  CheckUnchangedAt(folder, replacement.Name, replacement.Identity);
}

void PutResultInPlace(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  const bool inPlace = replacement.Way == TReplaceWay::rwCopyInPlace;
  if (inPlace) steps.ResultTaken();
  ReplaceAt(folder, replacement.Name, replacement.Input, replacement.Identity, replacement.TempName,
            replacement.Temp, replacement.Way);
  if (!inPlace) steps.ResultTaken();
}

}  // namespace vantrim::platform
