#include "fix_pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "VantrimCmd4.h"
#include "file_fix.h"
#include "fix_names.h"
#include "platform/durability.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace vantrim::VantrimCmd4 {

namespace {

// One coming file and the work done on it ahead.
struct TJob {
  enum TState { jsWaiting, jsWorking, jsDone, jsTaken };
  std::shared_ptr<platform::TFolder> Folder;
  TFileFix Fix;
  bool Opened = false;
  // Who has the job: a worker takes it from jsWaiting to jsWorking and on to
  // jsDone (under the pipeline's Lock); the committing thread takes it from
  // jsWaiting to jsTaken.
  std::atomic<int> State = jsWaiting;

  bool Take(int to) {
    int waiting = jsWaiting;
    return State.compare_exchange_strong(waiting, to);
  }
};

// Descriptors kept for the standard streams, the log and the fix on the
// committing thread, beyond the scan's folders and the files worked on ahead.
constexpr std::size_t kKeptOpen = 64;
// Descriptors that one decision ahead holds at most: for a file, the file, its
// two new files, a second handle while its start is read again, and its
// folder, which the scan itself may have let go of.
constexpr std::size_t kOpenPerFile = 5;
// Folders the scan holds at most: a deeper tree is walked by opening folders
// it let go of again. And the least it holds when files are worked on ahead.
constexpr std::size_t kMostFolders = 256;
constexpr std::size_t kFoldersBesideWork = 32;

class TFixPipeline {
 public:
  TFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers, std::size_t ahead)
      : Plan(plan), Mask(mask), Window(ahead) {
    // Read once here, before any worker asks for it.
    (void)platform::UserCodePage();
    Workers.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i) Workers.emplace_back([this] { Work(); });
    } catch (const EInOutError&) {
      // A thread the system refuses is not needed: the workers that did start
      // work ahead, and the files none of them takes are fixed at their turn.
    }
  }
  TFixPipeline(const TFixPipeline&) = delete;
  TFixPipeline& operator=(const TFixPipeline&) = delete;
  ~TFixPipeline() { Stop(); }

  void Run();
  // Ends the workers and removes the new files of every fix not committed.
  void Abandon();

 private:
  struct TAhead {
    TScanEvent Event;
    std::shared_ptr<TJob> Job;  // for a file
  };
  void Work();
  void Stop();
  // Waits until job is not in a worker's hands (jsWorking).
  void WaitWhileWorkedOn(const TJob& job);
  // Plans ahead up to the window.
  void PlanAhead();
  // The file's fix at its turn: the work done ahead when the file is still
  // what it was then, or the whole fix done now.
  void Commit(TJob& job);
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

  // The queue of jobs for the workers, and what they wait for. The queue, the
  // two marks, the count and a job's move to jsDone are made under Lock only,
  // so a thread that tests them under Lock and then waits misses no change.
  platform::TMutex Lock;
  platform::TCondition Ready;               // workers wait here for a job, a resume or the stop
  platform::TCondition Finished;            // the committing thread alone waits here for workers' jobs
  std::deque<std::shared_ptr<TJob>> Queue;  // jobs no worker has taken yet
  bool Paused = false;
  bool Stopping = false;
  unsigned Busy = 0;  // workers with a job in hand
  std::vector<platform::TThread> Workers;
};

void TFixPipeline::Work() {
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      platform::TLock guard(Lock);
      // Woken by the committing thread, which alone plans jobs (PlanAhead),
      // resumes paused workers (Commit) and stops them (Stop).
      Ready.Wait(guard, [this] { return Stopping || (!Paused && !Queue.empty()); });
      if (Stopping) return;
      job = std::move(Queue.front());
      Queue.pop_front();
      if (!job->Take(TJob::jsWorking)) continue;  // the committing thread took it
      ++Busy;
    }
    TFileFix& fix = job->Fix;
    bool opened = OpenForFix(*job->Folder, fix.Name, fix, false);
    if (opened && !fix.Failure && !fix.CutShort) {
      try {
        FilterForFix(*job->Folder, fix, TStoring::stLater);
      } catch (...) {
        fix.Failure = std::current_exception();
      }
    }
    // Holding the file until its turn would stand in the way of the commits
    // before it (another name of the same file); a changed file stays open
    // for its replacement, and is held alone again then.
    if (!fix.Failure && fix.Counters.FileChanged()) {
      try {
        platform::ShareWhileWaiting(fix.Input);
      } catch (...) {
        fix.Failure = std::current_exception();
      }
    }
    if (fix.Failure || !fix.Counters.FileChanged()) fix.Input = platform::TFileHandle();
    job->Opened = opened;
    {
      platform::TLock guard(Lock);
      job->State.store(TJob::jsDone);
      --Busy;
    }
    // The committing thread is the only one that waits on Finished.
    Finished.NotifyOne();
  }
}

void TFixPipeline::PlanAhead() {
  // Planned a stretch at a time, so that the lock is taken and the workers
  // woken once for it rather than at every commit.
  if (!PlanEnded && Ahead.size() > Window / 2) return;
  std::size_t planned = 0;
  while (!PlanEnded && Ahead.size() < Window) {
    TAhead next;
    if (!Plan.Next(next.Event)) {
      PlanEnded = true;
      break;
    }
    if (next.Event.Kind == TScanEvent::seFile) {
      next.Job = std::make_shared<TJob>();
      next.Job->Folder = next.Event.Folder;
      next.Job->Fix.Name = next.Event.Name;
      platform::TLock guard(Lock);
      Queue.push_back(next.Job);
      ++planned;
    }
    Ahead.push_back(std::move(next));
  }
  // One worker woken for each job: a worker that is busy takes the next job
  // when it looks at the queue again, so none waits while a job does.
  for (std::size_t woken = 0; woken < std::min<std::size_t>(planned, Workers.size()); ++woken)
    Ready.NotifyOne();
}

void TFixPipeline::WaitForIdleWorkers(const platform::TFileIdentity& file) {
  {
    platform::TLock guard(Lock);
    Paused = true;
    // Each busy worker finishes its job, waiting for nothing on the way, and
    // then counts itself out and notifies; paused, none takes another.
    Finished.Wait(guard, [this] { return Busy == 0; });
  }
  // Nor may the file wait open under another name: those fixes are done
  // again at their turn, after this one.
  for (TAhead& ahead : Ahead) {
    if (!ahead.Job || ahead.Job->State.load() != TJob::jsDone) continue;
    const platform::TFileIdentity& read = ahead.Job->Fix.Identity;
    if (read.Device == file.Device && read.Inode == file.Inode)
      ahead.Job->Fix.Input = platform::TFileHandle();
  }
}

void TFixPipeline::WaitWhileWorkedOn(const TJob& job) {
  platform::TLock guard(Lock);
  // The worker that took the job sets it done under Lock and notifies; it
  // waits for nothing on the way.
  Finished.Wait(guard, [&job] { return job.State.load() != TJob::jsWorking; });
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
    if (later.Take(TJob::jsTaken)) continue;
    WaitWhileWorkedOn(later);
    if (later.State.load() == TJob::jsDone) later.Fix.Input = platform::TFileHandle();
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
    if (!later || later->State.load() != TJob::jsDone || later->Fix.Durable || later->Fix.Failure ||
        !later->Fix.Counters.FileChanged())
      continue;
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

void TFixPipeline::Commit(TJob& job) {
  LetGoOfNamesOf(job);
  // Workers paused for this commit go on after it, whatever its outcome.
  bool paused = false;
  struct TResume {
    TFixPipeline& Pipeline;
    const bool& Paused;
    ~TResume() {
      if (!Paused) return;
      {
        platform::TLock guard(Pipeline.Lock);
        Pipeline.Paused = false;
      }
      Pipeline.Ready.NotifyAll();
    }
  } resume{*this, paused};
  const TWaitForOthers waitForOthers = [&](const platform::TFileIdentity& file) {
    paused = true;
    WaitForIdleWorkers(file);
  };
  const platform::TFolder& folder = *job.Folder;
  TFileFix& fix = job.Fix;
  if (job.Take(TJob::jsTaken) || job.State.load() == TJob::jsTaken) {
    // Not begun: done here and now, as a run on one thread does it.
    FixFile(folder, fix.Name, waitForOthers);
    return;
  }
  WaitWhileWorkedOn(job);
  // The work counts only when the file is still the one that was read: an
  // earlier fix of this run may have written or removed it since (a backup,
  // a deleted-lines file, another name of the same file), or the work failed
  // and is repeated at its turn.
  bool current =
      job.Opened && !fix.Failure && !fix.CutShort && (fix.Input.IsOpen() || !fix.Counters.FileChanged());
  if (current && fix.Counters.FileChanged()) {
    // Held alone at once, and checked then: a file that another process
    // holds or changed is fixed again at its turn, which fails as a run on
    // one thread fails.
    try {
      HoldForFix(folder, fix, waitForOthers);
    } catch (const EInOutError&) {
      current = false;
    }
    current = current && MakeDurable(job);
  } else if (current) {
    platform::TFileIdentity now;
    current = platform::IdentityAt(folder, fix.Name, now) && now.SameContentAs(fix.Identity);
  }
  if (!current) {
    DiscardFix(folder, fix);
    FixFile(folder, fix.Name, waitForOthers);
    return;
  }
  FixAtItsTurn(folder, fix, true, waitForOthers);
  // Let go of the file here and now: the worker that did the job may still
  // hold the job for a moment after it said it was done, and a lock on the
  // file kept that long would refuse the next fix of another of its names.
  fix.Input = platform::TFileHandle();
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

void TFixPipeline::Stop() {
  {
    platform::TLock guard(Lock);
    Stopping = true;
  }
  Ready.NotifyAll();
  // Each worker ends at its next look at the queue, after the job in hand.
  for (platform::TThread& worker : Workers) worker.Join();
}

void TFixPipeline::Abandon() {
  Stop();
  for (TAhead& ahead : Ahead) {
    if (ahead.Job && ahead.Job->State == TJob::jsDone) DiscardFix(*ahead.Job->Folder, ahead.Job->Fix);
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
  return std::min(limit > used ? limit - used : 0, kMostFolders);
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
