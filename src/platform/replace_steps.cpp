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

// Takes step without reporting a failure: the fix does not depend on it.
template <typename TStep>
void Quietly(TStep step) {
  try {
    step();
  } catch (const EInOutError&) {
  }
}

// Removes the entry name of folder, when there is one, without reporting a
// failure.
void RemoveQuietlyAt(const TFolder& folder, const std::string& name) {
  if (!name.empty()) Quietly([&] { DeleteAt(folder, name); });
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

// The identity of the entry at the file's name now; false when there is
// none, or it cannot be told.
bool IdentityNow(const TFolder& folder, const TReplacement& replacement, TFileIdentity& now) {
  try {
    return IdentityAt(folder, replacement.Name, now);
  } catch (const EInOutError&) {
    return false;
  }
}

// True when the file is its original after a failure of the replacement: its
// result was never taken, or the exchange that took it was undone (the
// original's inode at its name). A rewrite in place that was begun may have
// written part of the file.
bool FileIsItsOriginal(const TFolder& folder, const TReplacement& replacement, bool taken) {
  if (!taken) return true;
  if (replacement.Way != TReplaceWay::rwRename) return false;
  TFileIdentity now;
  return IdentityNow(folder, replacement, now) && now.Device == replacement.Identity.Device &&
         now.Inode == replacement.Identity.Inode;
}

// True when the entry at the file's name is the file as read, its content
// unchanged, and its result was never taken: the file itself still holds
// the original.
bool StillAsRead(const TFolder& folder, const TReplacement& replacement, bool taken) {
  TFileIdentity now;
  return !taken && IdentityNow(folder, replacement, now) && now.SameContentAs(replacement.Identity);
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
    // The failure that ended the fix is the one reported.
    if (takenBack) {
      Quietly([&] {
        if (earlier.empty()) {
          DeleteAt(folder, replacement.DeletedName);
        } else {
          RenameAt(folder, earlier, replacement.DeletedName);
        }
      });
    }
    told.TellTheRest(!takenBack);
    throw;
  }
  RemoveQuietlyAt(folder, earlier);
  RemoveQuietlyAt(folder, replacement.StaleName);
  told.TellTheRest(true);
}

void BackUpAndPutResultInPlace(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  const bool backup = !replacement.BackupName.empty();
  const std::string kept = backup
                               ? MakeBackupAt(folder, replacement.Name, replacement.Input,
                                              replacement.Identity, replacement.BackupName, replacement.Way)
                               : std::string();
  const bool inPlace = replacement.Way == TReplaceWay::rwCopyInPlace;
  bool taken = false;
  try {
    if (backup) CheckUnchangedAt(folder, replacement.Name, replacement.Identity);
    // A rewrite in place takes the result as it begins to change the file;
    // refused before then (no room for it, a writer), the file is its
    // original.
    ReplaceAt(folder, replacement.Name, replacement.Input, replacement.Identity, replacement.TempName,
              replacement.Temp, replacement.Way, [&] {
                taken = true;
                steps.ResultTaken();
              });
  } catch (...) {
    // The file still holds the original, so the earlier run's backup is
    // worth more than a copy of it. Otherwise the new backup may be the only
    // copy of the original, and the earlier one stays beside it.
    if (backup) {
      bool takenBack = false;
      if (StillAsRead(folder, replacement, taken)) {
        Quietly([&] {
          TakeBackBackupAt(folder, replacement.Name, replacement.BackupName, kept);
          takenBack = true;
        });
      }
      if (!takenBack) steps.BackedUp();
    }
    throw;
  }
  if (!inPlace) steps.ResultTaken();
  if (backup) {
    if (!kept.empty())
      Quietly([&] { RemoveKeptBackupAt(folder, replacement.Name, replacement.BackupName, kept); });
    steps.BackedUp();
  }
}

}  // namespace vantrim::platform
