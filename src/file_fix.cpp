// The file fix: one selected file filtered into new files beside it, reported,
// backed up and replaced.
#include "file_fix.h"

#include <algorithm>
#include <string>

#include "VantrimCmd4.h"
#include "fix_names.h"
#include "platform/durability.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace vantrim::VantrimCmd4 {

namespace {

namespace F = U_ProcessAFile;

// The bytes from an end-of-data mark on are never read as lines, so they are
// carried over unchanged and a replaced file loses nothing.
void CarryOverTail(TTextLineFile& input, std::int64_t offset, TTextLineFile& output) {
  platform::SeekFile(input.Handle(), static_cast<std::uint64_t>(offset));
  std::string block(64 * 1024, '\0');
  while (std::size_t n = platform::ReadFile(input.Handle(), block.data(), block.size()))
    output.PutText(std::string_view(block.data(), n));
}

}  // namespace

bool OpenForFix(const platform::TFolder& folder, const std::string& name, TFileFix& fix, bool atItsTurn) {
  fix.Name = name;
  try {
    fix.Stage = TFileFix::fsGone;
    if (platform::OpenInputAt(folder, name, fix.Input, fix.Identity) != platform::TInputOpening::ioOpened)
      return false;
    // Any file may have been rewritten in place (several names, an owner or
    // attribute that could not be given), so each is asked for the mark.
    if (platform::RewriteCutShort(fix.Input)) {
      if (!atItsTurn) {
        fix.Stage = TFileFix::fsCutShort;
        return true;
      }
      // The earlier run's result goes in first, as that run would have left
      // the file; the file is then fixed as it is.
      platform::FinishCutShortRewrite(folder, name, fix.Input);
      fix.CutShortFinished = true;
      fix.Input = platform::TFileHandle();
      if (platform::OpenInputAt(folder, name, fix.Input, fix.Identity) != platform::TInputOpening::ioOpened)
        return false;
    }
    fix.Stage = TFileFix::fsOpened;
    return true;
  } catch (...) {
    fix.Fail(std::current_exception());
    return true;
  }
}

namespace {

// FilterForFix but for the cleaning up after a failure; the files it opens
// are closed again when a failure leaves it.
void FilterIntoNewFiles(const platform::TFolder& folder, TFileFix& fix, TStoring storing) {
  TTextLineFile input;
  input.OpenInput(std::move(fix.Input), fix.Name, fix.Identity.Size);
  // A file that fits the buffer is filtered in memory: its output (each line
  // end may become two bytes) is held whole, and a file with nothing to change
  // writes nothing at all.
  constexpr std::size_t kBlock = TTextLineFile::kDefaultBufferSize;
  const std::uint64_t size = fix.Identity.Size;
  TTextLineFile output(size <= kBlock ? std::max<std::size_t>(kBlock, 2 * size + 2) : kBlock);
  TTextLineFile deleted;
  output.CreateDeferredOutput([&] { return fix.Temp.Create(folder); });
  deleted.CreateDeferredOutput([&] { return fix.Deleted.Create(folder); });
  // Longer files too: until a line is dropped or changed, nothing is stored.
  output.DropWhileUnmade(true);

  F::ProcessAFile(input, output, deleted, fix.Counters);
  if (!fix.Counters.FileChanged()) {
    // Nothing is put in place, and nothing was stored.
    output.Discard();
    deleted.Discard();
    input.Discard();
    fix.Stage = TFileFix::fsClean;
    return;
  }
  // Only a file that is to change must have no writer: one that has it open
  // now refuses the fix, and one that opens it from now on shows. A writer
  // that came and went since the opening changed what was read, which the
  // commit finds.
  platform::WatchForWriters(input.Handle(), fix.Identity);
  if (fix.Counters.InputMarkOffset >= 0) CarryOverTail(input, fix.Counters.InputMarkOffset, output);
  fix.Temp.Handle = output.StoreAndRelease();
  platform::TFileHandle dropped;
  if (fix.Counters.RecordsDeleted > 0) {
    dropped = deleted.StoreAndRelease();
    // The dropped lines are the file's own text: nobody may read them who may
    // not read the file.
    platform::TakePermissions(dropped, input.Handle(), fix.Identity);
  }
  fix.Input = std::move(input.Handle());
  fix.Way = platform::PrepareReplacement(fix.Input, fix.Identity, fix.Temp.Handle);
  // Each new file is on the disk before its name is: after a crash the file
  // is its original or its complete result, and the dropped lines are saved
  // before the file loses them. Stored later, the files are written on to
  // the disk from now on, while the fix waits for its turn.
  auto store = [storing](platform::TFileHandle& file) {
    if (storing == TStoring::stLater) return platform::StartWriteback(file);
    platform::FlushFile(file);
    return true;
  };
  fix.Durable = store(fix.Temp.Handle);
  // Closed once written, and reported: a close may bring a deferred write
  // error.
  if (fix.Way == platform::TReplaceWay::rwRename) platform::CloseFile(fix.Temp.Handle);
  if (dropped.IsOpen()) {
    fix.Durable = store(dropped) && fix.Durable;
    platform::CloseFile(dropped);
  }
  fix.Stage = TFileFix::fsChanged;
}

}  // namespace

void FilterForFix(const platform::TFolder& folder, TFileFix& fix, TStoring storing) {
  if (fix.Stage == TFileFix::fsFailed) std::rethrow_exception(fix.Failure);
  try {
    FilterIntoNewFiles(folder, fix, storing);
  } catch (...) {
    // A fix that fails leaves nothing of its own, not even the part of its
    // filtered text that a full disk let it store.
    DiscardFix(folder, fix);
    throw;
  }
}

namespace {

// The steps of a changed file's replacement, reported as they are taken; the
// new files that the replacement takes are no longer the fix's to remove.
class TReportedSteps final : public platform::TReplaceSteps {
 public:
  TReportedSteps(const platform::TFolder& folder, TFileFix& fix, const TFixNames& names)
      : Folder(folder), Fix(fix), Names(names) {}

  void DeletedLinesSaved() override {
    Fix.Deleted.TakeName();
    LogLine(DeletedRecordsLine(Names.Deleted));
  }
  void ResultTaken() override { Fix.Temp.TakeName(); }
  void BackedUp() override {
    const std::string folderPath = Folder.Path();
    LogLine(BackedUpLine(folderPath + Fix.Name, folderPath + Names.Backup));
  }

 private:
  const platform::TFolder& Folder;
  TFileFix& Fix;
  const TFixNames& Names;
};

}  // namespace

void CommitFix(const platform::TFolder& folder, TFileFix& fix, const TWaitForOthers& waitForOthers) {
  const F::TRecordCounters& counters = fix.Counters;
  const TFixNames names = FixNamesOf(fix.Name);
  const std::string& deletedName = names.Deleted;
  std::string stale;
  try {
    // A name that no deleted-lines file may replace is refused before
    // anything is reported.
    if (!fix.DeletedNameTaken)
      fix.DeletedNameTaken = platform::CheckReplaceableAt(folder, deletedName, counters.RecordsDeleted > 0);
    const bool earlier = *fix.DeletedNameTaken;
    WriteRecordCounts(counters);

    // With no line dropped, an earlier run's deleted-lines file goes; the
    // outcome is not reported. But not after this run finished an earlier
    // run's rewrite in place, cut short: the file there holds that run's
    // dropped lines, which are in no other file now.
    if (earlier && counters.RecordsDeleted == 0 && !fix.CutShortFinished) stale = deletedName;
    if (!counters.FileChanged()) {
      RemoveQuietly(folder, stale);
      DiscardFix(folder, fix);  // nothing was made for it; the file is let go
      return;
    }
    ++FilesChanged;
    // The file is held alone, still the one that was read and opened by no
    // writer since, before the replacement checks the rest and puts anything
    // in place.
    if (fix.Stage != TFileFix::fsHeld) HoldForFix(folder, fix, waitForOthers);
    TReportedSteps steps(folder, fix, names);
    platform::ReplaceChangedFileAt(folder,
                                   {.Name = fix.Name,
                                    .Input = fix.Input,
                                    .Identity = fix.Identity,
                                    .TempName = fix.Temp.Name,
                                    .Temp = fix.Temp.Handle,
                                    .Way = fix.Way,
                                    .DeletedTempName = counters.RecordsDeleted > 0 ? fix.Deleted.Name : std::string(),
                                    .DeletedName = deletedName,
                                    .DeletedNameTaken = earlier,
                                    .StaleName = stale,
                                    .BackupName = names.Backup},
                                   steps);
  } catch (...) {
    // The file is as it was (or as another process made it), or a rewrite in
    // place failed, whose temporary file the replacement took and kept (the
    // file's mark may name it): the new files still the fix's are not needed.
    DiscardFix(folder, fix);
    throw;
  }
}

void WriteRecordCounts(const F::TRecordCounters& counters) {
  LogLine("    Records in = " + std::to_string(counters.RecordsIn));
  LogLine("    Records out = " + std::to_string(counters.RecordsOut));
  LogLine("    Records changed = " + std::to_string(counters.RecordsChanged));
  LogLine("Records deleted = " + std::to_string(counters.RecordsDeleted));
}

std::string DeletedRecordsLine(const std::string& deletedName) {
  return "   (Deleted records were saved to \"" + PrintedName(deletedName) + "\")";
}

std::string BackedUpLine(const std::string& filePath, const std::string& backupPath) {
  return "    Backed up \"" + PrintedName(filePath) + "\" to \"" + PrintedName(backupPath) + "\"";
}

void HoldForFix(const platform::TFolder& folder, TFileFix& fix, const TWaitForOthers& waitForOthers) {
  // Another name of a file of several names may be open in a worker, which
  // would stand in the way of the hold or of the rewrite in place (Win32
  // opens the file anew to write it), and whose work on it this fix makes
  // stale: the workers let go of it first.
  if (waitForOthers && fix.Identity.Links > 1) waitForOthers(fix.Identity);
  try {
    platform::HoldForReplacement(folder, fix.Name, fix.Input);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != 32 || !waitForOthers) throw;
    waitForOthers(fix.Identity);
    platform::HoldForReplacement(folder, fix.Name, fix.Input);
  }
  platform::CheckUnchangedAt(folder, fix.Name, fix.Identity);
  platform::CheckNoWriterSince(fix.Input, fix.Identity);
  fix.Stage = TFileFix::fsHeld;
}

void FixFile(const platform::TFolder& folder, const std::string& name) { FixFile(folder, name, nullptr); }

void FixFile(const platform::TFolder& folder, const std::string& name, const TWaitForOthers& waitForOthers) {
  TFileFix fix;
  fix.Name = name;
  FixAtItsTurn(folder, fix, false, waitForOthers);
}

void FixAtItsTurn(const platform::TFolder& folder, TFileFix& fix, bool doneAhead,
                  const TWaitForOthers& waitForOthers) {
  if (!doneAhead && !OpenForFix(folder, fix.Name, fix)) return;
  ++FilesProcessed;
  try {
    LogFixing(fix.Name);
  } catch (...) {
    DiscardFix(folder, fix);  // nothing of the fix is put in place
    throw;
  }
  // The filtering comes after the line that names the file, so that a failure
  // of it is reported under that line; work done ahead has been filtered.
  if (!doneAhead) FilterForFix(folder, fix, TStoring::stNow);
  CommitFix(folder, fix, waitForOthers);
}

void LogFixing(const std::string& name) { LogLine("Fixing " + PrintedName(name)); }

void DiscardFix(const platform::TFolder& folder, TFileFix& fix) {
  fix.Input = platform::TFileHandle();
  fix.Temp.Discard(folder);
  fix.Deleted.Discard(folder);
}

}  // namespace vantrim::VantrimCmd4
