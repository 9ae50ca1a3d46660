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

void SaveDeletedLines(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps) {
  // The dropped lines replace an earlier run's only now, and are said to be
  // saved only once they are in place, whatever follows.
  if (!replacement.DeletedTempName.empty()) {
    RenameAt(folder, replacement.DeletedTempName, replacement.DeletedName);
    steps.DeletedLinesSaved();
  }
  if (replacement.StaleName.empty()) return;
  try {
    DeleteAt(folder, replacement.StaleName);
  } catch (const EInOutError&) {
    // Its outcome is not reported: the fix does not depend on it.
  }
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
