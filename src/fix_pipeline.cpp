#include "fix_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "VantrimCmd4.h"
#include "file_fix.h"
#include "fix_names.h"
#include "platform/durability.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "worker_pool.h"

namespace vantrim::VantrimCmd4 {

namespace {

// One coming file and the work done on it ahead, by a worker of the pool or,
// when none began it, by the committing thread at its turn.
struct TJob : TWorkerPool::TJob {
  std::shared_ptr<platform::TFolder> Folder;
  platform::TFolderIdentity FolderIdentity;
  TFileFix Fix;
  // How many commits of this run had written in a folder when the work
  // ahead began: what it saw of the folder and of the file holds at the
  // file's turn unless a commit counted since may have changed it.
  std::uint64_t Seen = 0;
  // In a folder that keeps every file made in it, nothing is made before the
  // file's turn: what the work made and no longer needed would stay there.
  bool AtItsTurnOnly = false;
};

// Lets go of the file a fix done ahead holds open, for another fix that must
// have it alone or may change it: the fix is done again at its turn.
void LetGo(TFileFix& fix) {
  fix.Input = platform::TFileHandle();
  if (fix.Stage == TFileFix::fsChanged) fix.Stage = TFileFix::fsLetGo;
}

// The error code of a full disk (or of a quota reached).
constexpr int kDiskFull = 101;

// Removes what the work on fix made, and leaves the fix as one not begun.
void Forget(const platform::TFolder& folder, TFileFix& fix) {
  DiscardFix(folder, fix);
  std::string name = std::move(fix.Name);
  fix = TFileFix();
  fix.Name = std::move(name);
}

// True for work that failed for want of room on the disk or of memory: with
// fewer new files of other fixes there, or no other work going on, it may
// not fail.
bool FailedForRoom(const TFileFix& fix) {
  if (fix.Stage != TFileFix::fsFailed || !fix.Failure) return false;
  try {
    std::rethrow_exception(fix.Failure);
  } catch (const EInOutError& e) {
    return e.ErrorCode() == kDiskFull;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Descriptors kept for the standard streams, the log and the fix on the
// committing thread, beyond the scan's folders and the files worked on ahead.
constexpr std::size_t kKeptOpen = 64;
// Descriptors that one decision ahead holds at most: for a file, the file, its
// two new files, a second handle while its start is read again, and its
// folder, which the scan itself may have let go of.
constexpr std::size_t kOpenPerFile = 5;
// Folders whose last commit that wrote in them is remembered: beyond them,
// the work ahead begun before the oldest commit forgotten is checked at its
// turn.
constexpr std::size_t kWrittenFoldersKept = 1024;
// Folders the scan holds at most: a deeper tree is walked by opening folders
// it let go of again. And the least it holds when files are worked on ahead.
constexpr std::size_t kMostFolders = 256;
constexpr std::size_t kFoldersBesideWork = 32;
// The descriptors a run on one thread needs beside the folders: the
// standard streams, the log, and for the fix the file, its new files, a
// copied backup and its folder, and a folder being opened again.
constexpr std::size_t kLeastKeptOpen = 12;
// The folders held where the limit of open files allows no more than that.
constexpr std::size_t kFewestFolders = 16;

class TFixPipeline {
 public:
  TFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers, std::size_t ahead)
      : Plan(plan), Mask(mask), Window(ahead) {
    // Read once here, before any worker asks for it.
    (void)platform::UserCodePage();
    Pool = std::make_unique<TWorkerPool>(
        workers, [this](TWorkerPool::TJob& job) { Work(static_cast<TJob&>(job), TStoring::stLater); });
  }
  TFixPipeline(const TFixPipeline&) = delete;
  TFixPipeline& operator=(const TFixPipeline&) = delete;

  void Run();
  // Ends the workers and removes the new files of every fix not committed.
  void Abandon();

 private:
  struct TAhead {
    TScanEvent Event;
    std::shared_ptr<TJob> Job;  // for a file
  };
  // The work on a file before the first line of its fix: opened and
  // filtered, its deleted-lines name looked up, the outcome kept in the job.
  // A worker's, ahead of the file's turn, stores the new files later and
  // lets the file be shared until then; this thread's stores them now.
  void Work(TJob& job, TStoring storing);
  // Stops the workers until the commit ends (paused says so), and removes
  // the new files of every later fix done ahead, which is then worked on
  // anew: the disk holds of this run's files what it holds at this file's
  // turn on one thread.
  void MakeRoom(bool& paused);
  // Plans ahead up to the window.
  void PlanAhead();
  // Whether job's folder refuses the removal of its entries, asked once for
  // each folder.
  bool KeepsEveryFile(const TJob& job);
  // The file's fix at its turn: the work done ahead when the file is still
  // what it was then, or the whole fix done now.
  void Commit(TJob& job);
  // Whether the work done ahead on job is still what its fix would find now;
  // a changed file is held alone for its replacement when it is.
  bool StillCurrent(TJob& job, const TWaitForOthers& waitForOthers);
  // Counts the commit of job when it may have written or removed a name in
  // its folder.
  void CountCommit(const TJob& job);
  // Stops the workers until the commit ends and waits until none is at work,
  // then lets go of file where a fix ahead holds it open: a file this thread
  // must hold alone may be open in a worker under another name of it.
  void WaitForIdleWorkers(const platform::TFileIdentity& file);
  // Makes sure that no later fix holds open a name that the commit of job may
  // write or remove (a system may refuse to replace a file held open).
  void LetGoOfNamesOf(const TJob& job);
  // Makes the new files of job (done ahead) durable, and with them those of
  // every later job done by now, in one flush; false when they cannot be
  // stored, and the fix is then done again at its turn.
  bool MakeDurable(TJob& job);

  TScanPlan& Plan;
  const std::string& Mask;
  const std::size_t Window;
  std::deque<TAhead> Ahead;
  bool PlanEnded = false;
  bool FlushFailed = false;  // a batch's flush has failed
  // How many commits of this run have written in a folder (TJob::Seen):
  // counted by this thread as each such commit ends, read by the workers as
  // they begin a job.
  std::atomic<std::uint64_t> Writes = 0;
  // This thread's alone: for each folder (by its identity, so that two
  // openings of one folder are one), the number of the last commit that
  // wrote in it; the numbers up to ForgottenUpTo are no longer kept.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> LastWriteIn;
  std::uint64_t ForgottenUpTo = 0;
  // This thread's alone: for each folder met (by its identity), whether it
  // refuses the removal of its entries.
  std::map<std::pair<std::uint64_t, std::uint64_t>, bool> KeepsFiles;
  // Last, so that the workers end before what their jobs refer to.
  std::unique_ptr<TWorkerPool> Pool;
};

void TFixPipeline::Work(TJob& job, TStoring storing) {
  // Taken before anything is looked at, so that a commit that wrote while
  // the work looked is counted after it.
  job.Seen = Writes.load(std::memory_order_acquire);
  TFileFix& fix = job.Fix;
  OpenForFix(*job.Folder, fix.Name, fix, false);
  if (fix.Stage == TFileFix::fsOpened) {
    try {
      FilterForFix(*job.Folder, fix, storing);
    } catch (...) {
      fix.Fail(std::current_exception());
    }
  }
  // Holding the file until its turn would stand in the way of the commits
  // before it (another name of the same file); a changed file stays open for
  // its replacement, and is held alone again then.
  if (fix.Stage == TFileFix::fsChanged && storing == TStoring::stLater) {
    try {
      platform::ShareWhileWaiting(fix.Input);
    } catch (...) {
      fix.Fail(std::current_exception());
    }
  }
  if (fix.Stage != TFileFix::fsChanged) fix.Input = platform::TFileHandle();
  if (fix.Ready()) {
    try {
      fix.DeletedNameTaken = platform::CheckReplaceableAt(*job.Folder, FixNamesOf(fix.Name).Deleted,
                                                          fix.Counters.RecordsDeleted > 0);
    } catch (...) {
      // Looked up again by the commit, which refuses the name there.
    }
  }
}

void TFixPipeline::MakeRoom(bool& paused) {
  paused = true;
  Pool->PauseWhenIdle();
  // A fix that holds no new file takes no room; one that failed for want of
  // room may find it now.
  std::vector<std::shared_ptr<TWorkerPool::TJob>> again;
  for (TAhead& ahead : Ahead) {
    if (!ahead.Job || !ahead.Job->Done()) continue;
    TFileFix& fix = ahead.Job->Fix;
    if (fix.Temp.Name.empty() && fix.Deleted.Name.empty() && !FailedForRoom(fix)) continue;
    Forget(*ahead.Job->Folder, fix);
    again.push_back(ahead.Job);
  }
  Pool->Again(again);
}

void TFixPipeline::PlanAhead() {
  // Planned a stretch at a time, so that the lock is taken and the workers
  // woken once for it rather than at every commit.
  if (!PlanEnded && Ahead.size() > Window / 2) return;
  std::vector<std::shared_ptr<TWorkerPool::TJob>> planned;
  while (!PlanEnded && Ahead.size() < Window) {
    TAhead next;
    if (!Plan.Next(next.Event)) {
      PlanEnded = true;
      break;
    }
    if (next.Event.Kind == TScanEvent::seFile) {
      next.Job = std::make_shared<TJob>();
      next.Job->Folder = next.Event.Folder;
      next.Job->FolderIdentity = next.Event.FolderIdentity;
      next.Job->Fix.Name = next.Event.Name;
      next.Job->AtItsTurnOnly = KeepsEveryFile(*next.Job);
      if (!next.Job->AtItsTurnOnly) planned.push_back(next.Job);
    }
    Ahead.push_back(std::move(next));
  }
  Pool->Add(planned);
}

bool TFixPipeline::KeepsEveryFile(const TJob& job) {
  const std::pair<std::uint64_t, std::uint64_t> key{job.FolderIdentity.Device, job.FolderIdentity.Inode};
  if (const auto known = KeepsFiles.find(key); known != KeepsFiles.end()) return known->second;
  // As many folders are remembered as for the commits' writes.
  if (KeepsFiles.size() >= kWrittenFoldersKept) KeepsFiles.clear();
  return KeepsFiles[key] = platform::RefusesRemoval(*job.Folder);
}

void TFixPipeline::WaitForIdleWorkers(const platform::TFileIdentity& file) {
  Pool->PauseWhenIdle();
  // Nor may the file wait open under another name: those fixes are done
  // again at their turn, after this one.
  for (TAhead& ahead : Ahead) {
    if (!ahead.Job || !ahead.Job->Done()) continue;
    const platform::TFileIdentity& read = ahead.Job->Fix.Identity;
    if (read.Device == file.Device && read.Inode == file.Inode) LetGo(ahead.Job->Fix);
  }
}

void TFixPipeline::LetGoOfNamesOf(const TJob& job) {
  // The names the commit may write or remove besides the file itself.
  const TFixNames names = FixNamesOf(job.Fix.Name);
  for (TAhead& ahead : Ahead) {
    if (!ahead.Job || ahead.Job->Folder != job.Folder) continue;
    TJob& later = *ahead.Job;
    if (!names.Holds(later.Fix.Name)) continue;
    // Not begun: no worker will, and it is done at its turn. A worker may be
    // reading it: its file is let go when it is done, and the fix is done
    // again at its turn, since this commit changes it.
    if (later.TakeAway()) continue;
    Pool->WaitWhileWorkedOn(later);
    if (later.Done()) LetGo(later.Fix);
  }
}

bool TFixPipeline::MakeDurable(TJob& job) {
  if (job.Fix.Durable) return true;
  // A flush that failed may have left files unstored that a later one, which
  // need not report the failure again, would pass as stored: from then on
  // every fix is done again at its turn, and flushes its own files.
  if (FlushFailed) return false;
  // Only jobs already done count: their files were written before the
  // flush begins, so it stores them.
  std::vector<TJob*> batch = {&job};
  std::vector<const platform::TFolder*> folders = {job.Folder.get()};
  for (TAhead& ahead : Ahead) {
    TJob* later = ahead.Job.get();
    if (!later || !later->Done() || later->Fix.Durable || later->Fix.Stage != TFileFix::fsChanged) continue;
    batch.push_back(later);
    if (std::find(folders.begin(), folders.end(), later->Folder.get()) == folders.end())
      folders.push_back(later->Folder.get());
  }
  try {
    platform::FlushFileSystems(folders);
  } catch (const EInOutError&) {
    FlushFailed = true;
    return false;
  }
  for (TJob* done : batch) done->Fix.Durable = true;
  return true;
}

bool TFixPipeline::StillCurrent(TJob& job, const TWaitForOthers& waitForOthers) {
  TFileFix& fix = job.Fix;
  // The work counts only when the file is still the one that was read: an
  // earlier fix of this run may have written or removed it since (a backup,
  // a deleted-lines file, another name of the same file), or the work failed
  // and is repeated at its turn.
  if (!fix.Ready()) return false;
  const auto written = LastWriteIn.find({job.FolderIdentity.Device, job.FolderIdentity.Inode});
  const bool namesAsSeen =
      job.Seen >= ForgottenUpTo && (written == LastWriteIn.end() || written->second <= job.Seen);
  if (!namesAsSeen) fix.DeletedNameTaken.reset();
  if (fix.Stage == TFileFix::fsChanged) {
    // Held alone at once, and checked then: a file that another process
    // holds or changed is fixed again at its turn, which fails as a run on
    // one thread fails.
    try {
      HoldForFix(*job.Folder, fix, waitForOthers);
    } catch (const EInOutError&) {
      return false;
    }
    return MakeDurable(job);
  }
  // A clean file that no commit since can have touched is as it was read:
  // another process's change since then is one made a moment after its
  // turn. A file of several names is looked at, since a commit of another
  // of them may have rewritten it.
  if (namesAsSeen && fix.Identity.Links == 1) return true;
  platform::TFileIdentity now;
  return platform::IdentityAt(*job.Folder, fix.Name, now) && now.SameContentAs(fix.Identity);
}

void TFixPipeline::CountCommit(const TJob& job) {
  const TFileFix& fix = job.Fix;
  const bool changed = fix.Counters.FileChanged();
  // A clean file whose commit found no earlier deleted-lines file to remove
  // wrote nothing; nor did a file passed over.
  if (!fix.CutShortFinished && !changed && !fix.DeletedNameTaken.value_or(false)) return;
  const std::uint64_t number = Writes.load(std::memory_order_relaxed) + 1;
  if (LastWriteIn.size() >= kWrittenFoldersKept) {
    LastWriteIn.clear();
    ForgottenUpTo = number - 1;
  }
  LastWriteIn[{job.FolderIdentity.Device, job.FolderIdentity.Inode}] = number;
  // Counted once its writes are done: a worker that sees this number looks
  // at the folder after them.
  Writes.store(number, std::memory_order_release);
}

void TFixPipeline::Commit(TJob& job) {
  LetGoOfNamesOf(job);
  // Workers paused for this commit go on after it, whatever its outcome.
  bool paused = false;
  struct TResume {
    TWorkerPool& Pool;
    const bool& Paused;
    ~TResume() {
      if (Paused) Pool.Resume();
    }
  } resume{*Pool, paused};
  const TWaitForOthers waitForOthers = [&](const platform::TFileIdentity& file) {
    paused = true;
    WaitForIdleWorkers(file);
  };
  const platform::TFolder& folder = *job.Folder;
  TFileFix& fix = job.Fix;
  // Not begun, it is worked on here and now as a worker would (but for its
  // new files, stored at once), so that a disk short of room refuses it
  // before its first line, as it refuses work done ahead. A file in a folder
  // that keeps every file is fixed whole at its turn, as on one thread.
  bool worked = true;
  if (job.TakeAway()) {
    worked = !job.AtItsTurnOnly;
    if (worked) Work(job, TStoring::stNow);
  } else {
    Pool->WaitWhileWorkedOn(job);
  }
  // Refused room while later fixes done ahead held some: it is done again,
  // as on one thread, once their new files are gone.
  if (worked && FailedForRoom(fix)) MakeRoom(paused);
  const bool doneAhead = worked && StillCurrent(job, waitForOthers);
  if (worked && !doneAhead) Forget(folder, fix);
  FixAtItsTurn(folder, fix, doneAhead, waitForOthers);
  // Let go of the file here and now: the worker that did the job may still
  // hold the job for a moment after it said it was done, and a lock on the
  // file kept that long would refuse the next fix of another of its names.
  fix.Input = platform::TFileHandle();
  CountCommit(job);
}

void TFixPipeline::Run() {
  for (;;) {
    PlanAhead();
    if (Ahead.empty()) return;
    TAhead next = std::move(Ahead.front());
    Ahead.pop_front();
    if (next.Job) {
      Commit(*next.Job);
    } else {
      WriteScanLine(next.Event, Mask);
    }
  }
}

void TFixPipeline::Abandon() {
  Pool->Stop();
  for (TAhead& ahead : Ahead) {
    if (ahead.Job && ahead.Job->Done()) DiscardFix(*ahead.Job->Folder, ahead.Job->Fix);
  }
  Ahead.clear();
}

}  // namespace

std::size_t FilesAhead(unsigned workers) {
  const std::size_t limit = platform::OpenFileLimit();
  const std::size_t kept = kKeptOpen + kFoldersBesideWork;
  const std::size_t room = limit > kept ? (limit - kept) / kOpenPerFile : 0;
  // Many files, so that one flush of a batch stores many: a flush of a file
  // system costs about as much for hundreds of files as for a few.
  return std::min<std::size_t>({32 * static_cast<std::size_t>(workers), 512, room});
}

std::size_t FoldersHeld(std::size_t ahead) {
  const std::size_t limit = platform::OpenFileLimit();
  const std::size_t used = kKeptOpen + ahead * kOpenPerFile;
  // Under a limit too low for the descriptors kept, the folders still get
  // what a fix on one thread leaves, up to a few.
  const std::size_t least = limit > kLeastKeptOpen ? std::min(limit - kLeastKeptOpen, kFewestFolders) : 1;
  return std::min(std::max(limit > used ? limit - used : 0, least), kMostFolders);
}

void RunFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers, std::size_t ahead) {
  TFixPipeline pipeline(plan, mask, workers, ahead);
  try {
    pipeline.Run();
  } catch (...) {
    pipeline.Abandon();
    throw;
  }
}

}  // namespace vantrim::VantrimCmd4
