#include "fix_pipeline.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VantrimCmd4.h"
#include "file_fix.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

namespace {

// One coming file and the work done on it ahead.
struct TJob {
  enum TState { jsWaiting, jsWorking, jsDone, jsTaken };
  std::shared_ptr<platform::TFolder> Folder;
  TFileFix Fix;
  bool Opened = false;
  TState State = jsWaiting;
};

class TFixPipeline {
 public:
  TFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers)
      : Plan(plan), Mask(mask), Window(4 * static_cast<std::size_t>(workers)) {
    // Read once here, before any worker asks for it.
    (void)platform::UserCodePage();
    for (unsigned i = 0; i < workers; ++i) Workers.emplace_back([this] { Work(); });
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
  // Plans ahead up to the window.
  void PlanAhead();
  // The file's fix at its turn: the work done ahead when the file is still
  // what it was then, or the whole fix done now.
  void Commit(TJob& job);
  // Waits until no worker holds a file open: a file this thread must hold
  // alone may be open in a worker that is reading another name of it.
  void WaitForIdleWorkers();

  TScanPlan& Plan;
  const std::string& Mask;
  const std::size_t Window;
  std::deque<TAhead> Ahead;
  bool PlanEnded = false;

  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<TJob>> Queue;  // jobs no worker has taken yet
  unsigned Busy = 0;                        // workers with a job in hand
  bool Paused = false;
  bool Stopping = false;
  std::vector<std::thread> Workers;
};

void TFixPipeline::Work() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Changed.wait(guard, [this] { return Stopping || (!Paused && !Queue.empty()); });
    if (Stopping) return;
    std::shared_ptr<TJob> job = std::move(Queue.front());
    Queue.pop_front();
    if (job->State != TJob::jsWaiting) continue;  // the committing thread took it
    job->State = TJob::jsWorking;
    ++Busy;
    guard.unlock();
    TFileFix& fix = job->Fix;
    bool opened = OpenForFix(*job->Folder, fix.Name, fix);
    if (opened && !fix.Failure) {
      try {
        FilterForFix(*job->Folder, fix);
      } catch (...) {
        fix.Failure = std::current_exception();
      }
    }
    // The file is taken again at its turn; holding it until then would stand
    // in the way of the commits before it.
    fix.Input = platform::TFileHandle();
    guard.lock();
    job->Opened = opened;
    job->State = TJob::jsDone;
    --Busy;
    Changed.notify_all();
  }
}

void TFixPipeline::PlanAhead() {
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
      std::lock_guard<std::mutex> guard(Lock);
      Queue.push_back(next.Job);
      Changed.notify_one();
    }
    Ahead.push_back(std::move(next));
  }
}

void TFixPipeline::WaitForIdleWorkers() {
  std::unique_lock<std::mutex> guard(Lock);
  Paused = true;
  Changed.wait(guard, [this] { return Busy == 0; });
}

void TFixPipeline::Commit(TJob& job) {
  {
    std::unique_lock<std::mutex> guard(Lock);
    if (job.State == TJob::jsWaiting) {
      // Not begun yet: done here and now, as a run on one thread does it.
      job.State = TJob::jsTaken;
      guard.unlock();
      FixFile(*job.Folder, job.Fix.Name);
      return;
    }
    Changed.wait(guard, [&] { return job.State == TJob::jsDone; });
  }
  const platform::TFolder& folder = *job.Folder;
  TFileFix& fix = job.Fix;
  // The work counts only when the file is still the one that was read: an
  // earlier fix of this run may have written or removed it since (a backup,
  // a deleted-lines file, another name of the same file), or the work failed
  // and is repeated at its turn.
  bool current = job.Opened && !fix.Failure;
  if (current) {
    try {
      platform::TFileIdentity now;
      if (fix.Counters.FileChanged()) {
        current =
            platform::OpenInputAt(folder, fix.Name, fix.Input, now) == platform::TInputOpening::ioOpened &&
            now.SameContentAs(fix.Identity);
      } else {
        current = platform::IdentityAt(folder, fix.Name, now) && now.SameContentAs(fix.Identity);
      }
    } catch (const EInOutError&) {
      current = false;
    }
  }
  if (!current) {
    DiscardFix(folder, fix);
    FixFile(folder, fix.Name);
    return;
  }
  ++FilesProcessed;
  LogLine("Fixing " + fix.Name);
  struct TResume {
    TFixPipeline& Pipeline;
    ~TResume() {
      std::lock_guard<std::mutex> guard(Pipeline.Lock);
      Pipeline.Paused = false;
      Pipeline.Changed.notify_all();
    }
  } resume{*this};
  CommitFix(folder, fix, [this] { WaitForIdleWorkers(); });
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
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
    Changed.notify_all();
  }
  for (std::thread& worker : Workers) {
    if (worker.joinable()) worker.join();
  }
}

void TFixPipeline::Abandon() {
  Stop();
  for (TAhead& ahead : Ahead) {
    if (ahead.Job && ahead.Job->State == TJob::jsDone) DiscardFix(*ahead.Job->Folder, ahead.Job->Fix);
  }
  Ahead.clear();
}

}  // namespace

void RunFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers) {
  TFixPipeline pipeline(plan, mask, workers);
  try {
    pipeline.Run();
  } catch (...) {
    pipeline.Abandon();
    throw;
  }
}

}  // namespace vantrim::VantrimCmd4
