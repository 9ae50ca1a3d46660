// The preview of a run: the scan and the filter, the lines, nothing written.
#include "dry_run.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VantrimCmd4.h"
#include "file_fix.h"
#include "fix_names.h"
#include "mask/file_mask.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace vantrim::VantrimCmd4 {

namespace {

namespace F = U_ProcessAFile;

// What the run would have written or removed so far, so that the preview can
// tell when the run would meet its own work.
struct TPreview {
  // The full paths of the side files written or removed.
  std::set<std::string> Names;
  // The files changed, by device and file number: another name of one of them
  // would show the changed text.
  std::set<std::pair<std::uint64_t, std::uint64_t>> Files;
  // The folders the scan has told of.
  std::set<std::string> Seen;
  // Side files written into a folder that the scan had not come to: it would
  // list them there when it comes to it.
  struct TAhead {
    std::string Folder, Name;
  };
  std::vector<TAhead> Ahead;
  std::string MaskName;
  // The run's own log, which the run holds open and so cannot read.
  bool HaveLog = false;
  platform::TFileIdentity Log;
  bool MayDiffer = false;
};
TPreview Preview;

// A path with "." and ".." resolved, so that the names a backup prefix makes
// and the names the scan makes are compared alike.
std::string FullPath(const std::string& path) {
  try {
    return platform::FullPathName(path);
  } catch (const EInOutError&) {
    return path;  // no current folder to resolve against: as the scan names it
  }
}

// The run would write or remove the entry name (a relative name) of folder.
void WouldWrite(const platform::TFolder& folder, const std::string& name) {
  const std::string path = FullPath(folder.Path() + name);
  Preview.Names.insert(path);
  const std::string where = FolderPart(path);
  // The folders above the file's, and its own, were listed already.
  if (!FullPath(folder.Path()).starts_with(where) && !Preview.Seen.contains(where))
    Preview.Ahead.push_back({where, FileNamePart(path)});
}

void PreviewFile(const platform::TFolder& folder, const std::string& name) {
  TFileFix fix;
  // A rewrite in place that an earlier run left cut short is not finished:
  // that writes.
  if (!OpenForFix(folder, name, fix, false)) return;
  ++FilesProcessed;
  LogFixing(name);
  if (Preview.Names.contains(FullPath(folder.Path() + name))) Preview.MayDiffer = true;
  if (fix.Failure) std::rethrow_exception(fix.Failure);
  const platform::TFileIdentity& identity = fix.Identity;
  if (fix.Stage == TFileFix::fsCutShort || Preview.Files.contains({identity.Device, identity.Inode}))
    Preview.MayDiffer = true;
  if (Preview.HaveLog && identity.Device == Preview.Log.Device && identity.Inode == Preview.Log.Inode)
    RaiseInOutError(32);  // the run holds its log for writing, so it could not read it

  TTextLineFile input;
  input.OpenInput(std::move(fix.Input), folder.Path() + name, fix.Identity.Size);
  TTextLineFile output;
  TTextLineFile deleted;
  output.CreateNullOutput();
  deleted.CreateNullOutput();
  const F::TRecordCounters& counters = fix.Counters;
  F::ProcessAFile(input, output, deleted, fix.Counters);

  const TFixNames names = FixNamesOf(name);
  const std::string& deletedName = names.Deleted;
  const bool earlier = platform::CheckReplaceableAt(folder, deletedName, counters.RecordsDeleted > 0);
  WriteRecordCounts(counters);
  if (!counters.FileChanged()) {
    // An earlier run's deleted-lines file goes.
    if (earlier) WouldWrite(folder, deletedName);
    input.Discard();
    return;
  }
  ++FilesChanged;
  // The checks the run makes before it puts anything in place, in its order.
  const std::string& backupName = names.Backup;
  platform::CheckReplacement(folder, name, input.Handle(), identity, backupName);
  input.Discard();
  if (counters.RecordsDeleted > 0) LogLine(DeletedRecordsLine(deletedName));
  // Dropped lines replace an earlier deleted-lines file; without any, it goes.
  if (counters.RecordsDeleted > 0 || earlier) WouldWrite(folder, deletedName);
  Preview.Files.insert({identity.Device, identity.Inode});
  if (!backupName.empty()) {
    LogLine(BackedUpLine(folder.Path() + name, folder.Path() + backupName));
    WouldWrite(folder, backupName);
  }
}

}  // namespace

void PreviewScan(TScanPlan& plan, const std::string& mask) {
  Preview.MaskName = FileNamePart(mask);
  const platform::TFolder logFolder = platform::OpenFolder(FolderPart(LogPath));
  Preview.HaveLog = logFolder.IsOpen() && platform::IdentityAt(logFolder, FileNamePart(LogPath), Preview.Log);
  TScanEvent event;
  while (plan.Next(event)) {
    if (event.Folder) {
      Preview.Seen.insert(FullPath(event.Folder->Path()));
    } else if (event.Kind == TScanEvent::seFolderDone) {
      Preview.Seen.insert(FullPath(event.Path.Text()));
    }
    if (event.Kind == TScanEvent::seFile) {
      PreviewFile(*event.Folder, event.Name);
    } else {
      WriteScanLine(event, mask);
    }
  }
}

void ShowPreviewStart() { ConsoleLine("--dry-run: a preview of the run; nothing is written"); }

void ShowPreviewEnd() {
  // A side file written into a folder that the scan came to only later would
  // have been in that folder's listing: selected unless its name begins with
  // a dot or the mask leaves it out.
  for (const TPreview::TAhead& ahead : Preview.Ahead) {
    if (Preview.MayDiffer || !Preview.Seen.contains(ahead.Folder) || ahead.Name.starts_with('.')) continue;
    try {
      Preview.MayDiffer = MatchesMask(ahead.Name, Preview.MaskName);
    } catch (const EMaskException&) {
      // The scan stopped at the malformed mask before it listed anything more.
    }
  }
  ConsoleLine(Preview.MayDiffer ? "--dry-run: end of the preview; nothing was written; the run may differ, "
                                  "since it would meet files that it writes itself"
                                : "--dry-run: end of the preview; nothing was written");
}

}  // namespace vantrim::VantrimCmd4
