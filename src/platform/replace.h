// The side files and the replacement of a changed file, on the platform seam:
// the temporary file, its permissions, the checks before a file is replaced,
// the backup, the exchange or rename that puts the result in place and the
// rewrite in place where neither can. Names are relative to the open folder
// and never followed through a link. Every refused step raises EInOutError.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/folders.h"

namespace vantrim::platform {

// Refuses with 5 a name held by a folder, pipe, socket or device, which a side
// file may not replace. A file, a link (dangling or not) or no entry passes;
// true when there is an entry. A name longer than the system allows holds no
// entry, and is refused with the system's code when the side file is needed.
bool CheckReplaceableAt(const TFolder& folder, const std::string& name, bool needed);

// The prefix of the names of the tool's temporary files: every file it makes
// beside a file before putting it in place, each named kTempPrefix + 1 to 4
// upper-case hexadecimal digits + ".tmp".
inline constexpr std::string_view kTempPrefix = "CPY";

// True for a name that the tool gives its temporary files.
constexpr bool IsTempName(std::string_view name) {
  constexpr std::size_t kShortest = kTempPrefix.size() + 1 + 4;
  if (name.size() < kShortest || name.size() > kShortest + 3 || !name.starts_with(kTempPrefix) ||
      !name.ends_with(".tmp"))
    return false;
  for (char c : name.substr(kTempPrefix.size(), name.size() - kShortest + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Creates a new, empty file prefix + 1 to 4 hexadecimal digits + ".tmp" in
// the folder subfolder of folder (subfolder is "" or a relative path ending
// with a delimiter), open for writing and readable by the user alone, and
// returns its name relative to folder in name. Never takes a name that
// existed.
TFileHandle CreateTempFileAt(const TFolder& folder, const std::string& subfolder, std::string_view prefix,
                             std::string& name);

// Gives a side file the owner and group of the input where the user may, its
// permission bits without set-user-ID and set-group-ID (without the group's
// where its group cannot be given), its access list exactly (one the new
// file inherited goes) and its other extended attributes; where the access
// list or an attribute cannot be given, the owner's bits alone. Never wider
// than the input.
void TakePermissions(TFileHandle& file, TFileHandle& input, const TFileIdentity& source);

// Puts the complete file from, a file of folder's that this run made, in place
// under the name to, replacing whatever file or link had that name (the name,
// never a link's target).
void RenameAt(const TFolder& folder, const std::string& from, const std::string& to);

// Removes the entry name of folder (a file or link, never a link's target).
void DeleteAt(const TFolder& folder, const std::string& name);

// How a changed file is replaced.
enum class TReplaceWay {
  rwRename,       // the complete temporary file is renamed over the file
  rwCopyInPlace,  // the file is rewritten in place from the temporary file
};

// Makes the temporary file ready to take the file's place: gives it the
// file's owner and group (checked against what the new file has), its
// permission bits without the set-ID bits a change drops, its access list
// exactly and its other extended attributes but a file capability; temp stays
// open (it is stored on the disk before it is put in place). rwRename when
// that gave it everything and the file has a single name; rwCopyInPlace
// otherwise (several hard links, an owner, group or attribute that cannot be
// given).
TReplaceWay PrepareReplacement(TFileHandle& input, const TFileIdentity& identity, TFileHandle& temp);

// Lets other openers have the input (open for reading) again while its fix
// waits for its turn; HoldForReplacement then takes it alone.
void ShareWhileWaiting(TFileHandle& input);

// Takes the input (open for reading as the file name of folder) for the
// replacement: no other opener may hold it from now on. Refused with 32 while
// another opener holds it, or when the file is no longer the one input had
// open (Win32 opens it anew: its sharing cannot be narrowed in place).
void HoldForReplacement(const TFolder& folder, const std::string& name, TFileHandle& input);

// Refuses with 32 when the entry name of folder is no longer the file that was
// read (another file, or a change of size or modification time).
void CheckUnchangedAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity);

// Refuses with 32 a file to be changed that another process holds open for
// writing, and from now on lets a writer's opening show: Linux takes a read
// lease on the input (recorded in identity.Leased), whose break is let go at
// once; Win32's sharing has refused every writer since the opening.
void WatchForWriters(TFileHandle& input, TFileIdentity& identity);

// Refuses with 32 when another process has opened the input for writing since
// WatchForWriters (Linux: its lease is broken; Win32's sharing refuses such an
// opening).
void CheckNoWriterSince(TFileHandle& input, const TFileIdentity& identity);

// True when the input (open for reading) carries the mark of a rewrite in
// place that was cut short, by a kill in its middle: the file may then be part
// rewritten, and its complete result is in a temporary file beside it.
bool RewriteCutShort(TFileHandle& input);

// Finishes the rewrite in place of the file name of folder (open as input)
// that was cut short, from the temporary file that holds its result, which
// then goes. The mark is honoured only when it names a temporary file in
// folder that this user's runs made for this very file, and the file is still
// as a cut can leave it; otherwise (a mark planted, copied or stale, a file
// written since) the fix is refused with 32 and both stay as they are.
void FinishCutShortRewrite(const TFolder& folder, const std::string& name, TFileHandle& input);

// What the replacement of a changed file puts in place, each name relative to
// the open folder (copies: the caller may give up a name while it runs).
struct TReplacement {
  std::string Name;  // the changed file, held alone as Input (HoldForReplacement)
  TFileHandle& Input;
  const TFileIdentity& Identity;
  std::string TempName;  // its complete result, still open as Temp for a rewrite in place
  TFileHandle& Temp;
  TReplaceWay Way;
  std::string DeletedTempName;  // the dropped lines' complete file; "" when none were dropped
  std::string DeletedName;      // the name the dropped lines take
  bool DeletedNameTaken;        // an entry holds DeletedName (an earlier run's file, or a link)
  std::string StaleName;        // an earlier deleted-lines file that goes; "" when none
  std::string BackupName;       // "" without a backup
};

// Told of the steps of a replacement, so that each is reported and the caller
// knows which of its new files are no longer its own to remove. The result
// taken is told at once; the dropped lines saved and the backup made only
// once they are sure to stay, in this order.
class TReplaceSteps {
 public:
  // The dropped lines are in place under DeletedName.
  virtual void DeletedLinesSaved() = 0;
  // TempName is no longer the caller's: in place, holding the displaced
  // original, or the source of a rewrite in place that has begun (kept when
  // that fails, since the file's mark may name it).
  virtual void ResultTaken() = 0;
  // The backup holds the original.
  virtual void BackedUp() = 0;

 protected:
  ~TReplaceSteps() = default;
};

// Refuses, before anything is put in place, what the replacement would be
// refused: a file that the running user could not open for writing (its
// permissions, its access list, a read-only file system or attribute, an
// immutable or append-only file: 5 or the system's code; root may still write
// a file whose mode lacks write permission), and a backup name (when not "")
// that the backup could not take (a folder, pipe, socket or device there, a
// link on the way to its folder, the file's own name reached another way: 5;
// a folder that is not there).
void CheckReplacement(const TFolder& folder, const std::string& name, TFileHandle& input,
                      const TFileIdentity& identity, const std::string& backupName);

// Puts the fix of a changed file in place, in this order: the checks of
// CheckReplacement; the dropped lines under their name, an earlier file there
// kept aside; then the backup and the result; last, the earlier
// deleted-lines file and the stale one removed (a failure to remove them is
// not reported). Where the file system can exchange two names (Linux), the
// result takes the file's name in one step and the original that comes back
// is checked (32, and the file given back, when another program saved it
// anew or opened it for writing) and becomes the backup or goes; elsewhere
// the backup is made from the held file, the file is checked unchanged, and
// the result is renamed over it. A file that cannot be renamed over
// (rwCopyInPlace) is rewritten in place from the result once the space is
// reserved (101 when it is short, before the file is touched). A failure
// while the file is its original leaves it so, with the earlier
// deleted-lines file back under its name; a backup made stays. A rewrite in
// place that fails keeps the new deleted-lines file (the file may be part
// new, and the next run finishes it), the earlier one under a temporary name.
// Win32 closes the input before it moves the result over the file; POSIX
// keeps it held and leaves it to the caller.
void ReplaceChangedFileAt(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps);

}  // namespace vantrim::platform
