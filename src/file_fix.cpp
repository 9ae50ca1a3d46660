// The file fix: one selected file filtered into new files beside it, reported,
// backed up and replaced.
#include "file_fix.h"

#include <algorithm>
#include <string>

#include "VantrimCmd4.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace vantrim::VantrimCmd4 {

namespace {

namespace F = U_ProcessAFile;

constexpr const char* kTempPrefix = "CPY";

// The bytes from an end-of-data mark on are never read as lines, so they are
// carried over unchanged and a replaced file loses nothing.
void CarryOverTail(TTextLineFile& input, std::int64_t offset, TTextLineFile& output) {
  platform::SeekFile(input.Handle(), static_cast<std::uint64_t>(offset));
  std::string block(64 * 1024, '\0');
  while (std::size_t n = platform::ReadFile(input.Handle(), block.data(), block.size()))
    output.PutText(std::string_view(block.data(), n));
}

// Removes a new file of this fix's; a failure to do so is not the fix's.
void RemoveQuietly(const platform::TFolder& folder, std::string& name) {
  if (name.empty()) return;
  try {
    platform::DeleteAt(folder, name);
  } catch (const EInOutError&) {
  }
  name.clear();
}

}  // namespace

bool OpenForFix(const platform::TFolder& folder, const std::string& name, TFileFix& fix, bool atItsTurn) {
  fix.Name = name;
  try {
    if (platform::OpenInputAt(folder, name, fix.Input, fix.Identity) != platform::TInputOpening::ioOpened)
      return false;
    // Only a file of several names is ever rewritten in place.
    if (fix.Identity.Links > 1 && platform::RewriteCutShort(fix.Input)) {
      fix.CutShort = !atItsTurn;
      if (fix.CutShort) return true;
      // The earlier run's result goes in first, as that run would have left
      // the file; the file is then fixed as it is.
      platform::FinishCutShortRewrite(folder, name, fix.Input);
      fix.Input = platform::TFileHandle();
      return platform::OpenInputAt(folder, name, fix.Input, fix.Identity) ==
             platform::TInputOpening::ioOpened;
    }
    return true;
  } catch (...) {
    fix.Failure = std::current_exception();
    return true;
  }
}

void FilterForFix(const platform::TFolder& folder, TFileFix& fix) {
  if (fix.Failure) std::rethrow_exception(fix.Failure);
  TTextLineFile input;
  input.OpenInput(std::move(fix.Input), folder.Path() + fix.Name);
  // A file that fits the buffer is filtered in memory: its output (each line
  // end may become two bytes) is held whole, and a file with nothing to change
  // writes nothing at all.
  constexpr std::size_t kBlock = TTextLineFile::kDefaultBufferSize;
  const std::uint64_t size = fix.Identity.Size;
  TTextLineFile output(size <= kBlock ? std::max<std::size_t>(kBlock, 2 * size + 2) : kBlock);
  TTextLineFile deleted;
  output.CreateDeferredOutput(
      [&] { return platform::CreateTempFileAt(folder, "", kTempPrefix, fix.TempName); });
  deleted.CreateDeferredOutput(
      [&] { return platform::CreateTempFileAt(folder, "", kTempPrefix, fix.DeletedTempName); });
  // Longer files too: until a line is dropped or changed, nothing is stored.
  output.DropWhileUnmade(true);

  F::FilterLines(input, output, deleted, fix.Counters);
  if (!fix.Counters.FileChanged()) {
    // Nothing is put in place, and nothing was stored.
    output.Discard();
    deleted.Discard();
    input.Discard();
    return;
  }
  if (fix.Counters.InputMarkOffset >= 0) CarryOverTail(input, fix.Counters.InputMarkOffset, output);
  fix.Temp = output.StoreAndRelease();
  if (fix.Counters.RecordsDeleted > 0) {
    platform::TFileHandle dropped = deleted.StoreAndRelease();
    // The dropped lines are the file's own text: nobody may read them who may
    // not read the file.
    platform::TakePermissions(dropped, input.Handle(), fix.Identity);
    platform::CloseFile(dropped);
  }
  fix.Input = std::move(input.Handle());
  fix.Way = platform::PrepareReplacement(fix.Input, fix.Identity, fix.Temp);
}

void CommitFix(const platform::TFolder& folder, TFileFix& fix, const std::function<void()>& waitForOthers) {
  const F::TRecordCounters& counters = fix.Counters;
  const std::string filePath = folder.Path() + fix.Name;
  const std::string deletedName = FileNamePart(DeletedLinesPath(fix.Name));
  try {
    // A name that no deleted-lines file may replace is refused before
    // anything is reported.
    const bool earlier = platform::CheckReplaceableAt(folder, deletedName);
    WriteRecordCounts(counters);
    if (counters.RecordsDeleted > 0) LogLine(DeletedRecordsLine(deletedName));

    // With no line dropped, an earlier run's deleted-lines file goes; the
    // outcome is not reported.
    std::string stale = earlier && counters.RecordsDeleted == 0 ? deletedName : std::string();
    if (!counters.FileChanged()) {
      RemoveQuietly(folder, stale);
      DiscardFix(folder, fix);  // nothing was made for it; the file is let go
      return;
    }
    ++FilesChanged;
    // From here no other opener may hold the file, and before each step it
    // must still be the file that was read.
    if (!fix.Held) HoldForFix(folder, fix, waitForOthers);
    // The dropped lines replace an earlier run's only now that they are
    // complete and their file is still the one they were dropped from.
    if (counters.RecordsDeleted > 0) {
      platform::RenameAt(folder, fix.DeletedTempName, deletedName);
      fix.DeletedTempName.clear();
    }
    RemoveQuietly(folder, stale);
    if (!BackupPrefix.empty()) {
      const std::string backupName = BackupPrefix + fix.Name;
      platform::MakeBackupAt(folder, fix.Name, fix.Input, fix.Identity, backupName, fix.Way);
      LogLine(BackedUpLine(filePath, folder.Path() + backupName));
      platform::CheckUnchangedAt(folder, fix.Name, fix.Identity);
    }
  } catch (...) {
    // The file is as it was (or as another process made it), so the new
    // files made for it are not needed.
    DiscardFix(folder, fix);
    throw;
  }
  // When the replacement fails the temporary file, which holds the filtered
  // text, is kept.
  platform::ReplaceAt(folder, fix.Name, fix.Input, fix.Identity, fix.TempName, fix.Temp, fix.Way);
  fix.TempName.clear();
}

void WriteRecordCounts(const F::TRecordCounters& counters) {
  LogLine("    Records in = " + std::to_string(counters.RecordsIn));
  LogLine("    Records out = " + std::to_string(counters.RecordsOut));
  LogLine("    Records changed = " + std::to_string(counters.RecordsChanged));
  LogLine("Records deleted = " + std::to_string(counters.RecordsDeleted));
}

std::string DeletedRecordsLine(const std::string& deletedName) {
  return "   (Deleted records were saved to \"" + deletedName + "\")";
}

std::string BackedUpLine(const std::string& filePath, const std::string& backupPath) {
  return "    Backed up \"" + filePath + "\" to \"" + backupPath + "\"";
}

void HoldForFix(const platform::TFolder& folder, TFileFix& fix, const std::function<void()>& waitForOthers) {
  try {
    platform::HoldForReplacement(folder, fix.Name, fix.Input);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != 32 || !waitForOthers) throw;
    waitForOthers();
    platform::HoldForReplacement(folder, fix.Name, fix.Input);
  }
  platform::CheckUnchangedAt(folder, fix.Name, fix.Identity);
  fix.Held = true;
}

void FixFile(const platform::TFolder& folder, const std::string& name) {
  TFileFix fix;
  if (!OpenForFix(folder, name, fix)) return;
  ++FilesProcessed;
  LogLine("Fixing " + name);
  FilterForFix(folder, fix);
  CommitFix(folder, fix);
}

void DiscardFix(const platform::TFolder& folder, TFileFix& fix) {
  fix.Input = platform::TFileHandle();
  fix.Temp = platform::TFileHandle();
  RemoveQuietly(folder, fix.TempName);
  RemoveQuietly(folder, fix.DeletedTempName);
}

}  // namespace vantrim::VantrimCmd4
