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
// true when there is an entry.
bool CheckReplaceableAt(const TFolder& folder, const std::string& name);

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

// Refuses with 5 (or the system's code) a file that the running user could not
// open for writing: its permissions, its access list, a read-only file system
// or attribute, an immutable or append-only file. Root may still write a file
// whose mode lacks write permission, as before.
void CheckWritableAt(const TFolder& folder, const std::string& name, TFileHandle& input);

// Refuses, before anything is put in place, a backup name (relative to
// folder) that the backup could not take: a folder, pipe, socket or device
// there, a link on the way to its folder, the file's own name reached another
// way (5), a folder that is not there.
void CheckBackupAt(const TFolder& folder, const std::string& name, const TFileIdentity& identity,
                   const std::string& backupName);

// Puts the complete, closed temporary file tempName in place of the file name
// of folder (held as input) by exchanging the two entries, so that the file
// never lacks its name; the original then stays under tempName. Refused with
// 32, and the exchange undone, when what it displaced is not the file that
// was read (saved anew by another program) or a writer has opened the file.
// False, with nothing done, where the file system cannot exchange.
bool ExchangeAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                const TFileIdentity& identity, const std::string& tempName);

// Makes the original that ExchangeAt left under displaced the backup
// backupName (relative to folder): renamed there, or copied where that is on
// another file system. On a failure the exchange is undone, so the file is its
// original again, and the result under displaced is removed.
void KeepDisplacedAt(const TFolder& folder, const std::string& name, const std::string& displaced,
                     TFileHandle& input, const TFileIdentity& identity, const std::string& backupName);

// Makes backupName (relative to folder) a complete copy of the file as read,
// as a new file put in place by a rename. With rwRename it may be the file
// itself under a second name, since the file is then replaced by another. A
// backup name that is the file's own name is refused with 5.
void MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                  const TFileIdentity& identity, const std::string& backupName, TReplaceWay way);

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

// Replaces the file name of folder, held as input, with the complete
// temporary file tempName (open as temp) in the given way, where ExchangeAt
// cannot. rwCopyInPlace reserves the space first (or checks it, where the file
// system cannot reserve) and is refused with 101 when it is short, before the
// file is touched; it is refused with 32 when a writer has opened the file,
// and drops the set-ID bits a change drops (the system drops a capability). Afterwards temp is
// closed; the temporary file is gone. Win32 closes input first, since a file
// held open cannot be replaced there; POSIX keeps it held and leaves it to the
// caller.
void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle& input,
               const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp,
               TReplaceWay way);

}  // namespace vantrim::platform
