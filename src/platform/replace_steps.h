// The steps of the replacement of a changed file, which each backend's
// ReplaceChangedFileAt takes in its order: declared here for the backends and
// for their tests alone (the rest of the tool makes the one call). The steps
// that are the same on every backend are defined once, in replace_steps.cpp;
// the others by each backend, under the same names.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/replace.h"

namespace vantrim::platform {

// Each backend's own steps.

// Puts the complete new file from (of folder's) in place under the name to,
// which an entry holds when taken, keeping that entry under a new temporary
// name, which is returned ("" when nothing was kept). Never follows a link at
// to.
std::string PutInPlaceKeepingAt(const TFolder& folder, const std::string& from, const std::string& to,
                                bool taken);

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

// Makes backupName (relative to folder) a complete copy of the file as read,
// as a new file put in place by a rename. With rwRename it may be the file
// itself under a second name, since the file is then replaced by another. A
// backup name that is the file's own name is refused with 5. An earlier
// entry at the backup name is kept under a new temporary name in the
// backup's own folder, which is returned ("" when nothing was kept: there was
// none, or it could not be kept and was replaced). Never follows a link on
// the way to the backup's folder.
std::string MakeBackupAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                         const TFileIdentity& identity, const std::string& backupName, TReplaceWay way);

// After a fix failed with the file still its original: removes the backup
// that MakeBackupAt made under backupName and puts the entry it kept (a name
// in the backup's folder; "" for none) back under that name.
void TakeBackBackupAt(const TFolder& folder, const std::string& name, const std::string& backupName,
                      const std::string& kept);

// Removes the entry that MakeBackupAt kept (a name in the backup's folder),
// once the file holds its result.
void RemoveKeptBackupAt(const TFolder& folder, const std::string& name, const std::string& backupName,
                        const std::string& kept);

// Replaces the file name of folder, held as input, with the complete
// temporary file tempName (open as temp) in the given way, where no exchange
// can. rwCopyInPlace reserves the space first (or checks it, where the file
// system cannot reserve) and is refused with 101 when it is short, before the
// file is touched; it is refused with 32 when a writer has opened the file,
// and drops the set-ID bits a change drops (the system drops a capability). Afterwards temp is
// closed; the temporary file is gone. Win32 closes input first, since a file
// held open cannot be replaced there; POSIX keeps it held and leaves it to the
// caller.
//
// A rewrite in place calls begins just before it first changes the file,
// once every check and the space are had: a failure before then leaves the
// file its original.
void ReplaceAt(const TFolder& folder, const std::string& name, TFileHandle& input,
               const TFileIdentity& identity, const std::string& tempName, TFileHandle& temp, TReplaceWay way,
               const std::function<void()>& begins = {});

// The steps shared by the backends, in the order the replacement takes them
// after CheckReplacement.

// Puts the dropped lines in place under their name, an earlier file there
// kept under a temporary name meanwhile, then lets putFile put the result and
// the backup in place; the earlier file and the stale one go once they are.
// When putFile fails while the file is its original, the earlier
// deleted-lines file is put back under its name (the new one goes); when the
// file may hold its result (a rewrite in place begun), the new one stays and
// the earlier stays under its temporary name. The dropped lines saved and the
// backup made are told in this order once they are sure to stay.
void PutInPlaceAfterDeletedLines(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps,
                                 const std::function<void(TReplaceSteps&)>& putFile);

// Makes the backup, when one is asked for, from the held file, checks that
// the file is still the one that was read (32 when not) and replaces it with
// its result by ReplaceAt, telling when the result is taken: once renamed into
// place, or before a rewrite in place begins. An earlier backup goes once the
// file holds its result. When this fails while the file is its original at
// its name, the backup is taken back (the earlier one under its name again)
// and not told; otherwise the backup stays and is told, since it may hold the
// only copy of the original, and the earlier one stays beside it under its
// temporary name.
void BackUpAndPutResultInPlace(const TFolder& folder, const TReplacement& replacement, TReplaceSteps& steps);

}  // namespace vantrim::platform
