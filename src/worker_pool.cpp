#include "worker_pool.h"

#include <algorithm>

#include "platform/in_out_error.h"

namespace vantrim::VantrimCmd4 {

bool TWorkerPool::TJob::TakeAway() {
  int waiting = jsWaiting;
  return State.compare_exchange_strong(waiting, jsTaken) || waiting == jsTaken;
}

TWorkerPool::TWorkerPool(unsigned workers, std::function<void(TJob&)> work) : DoWork(std::move(work)) {
  Threads.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) Threads.emplace_back([this] { Work(); });
  } catch (const EInOutError&) {
    // A thread the system refuses is not needed: the workers that did start
    // take the jobs, and the owning thread does the jobs none of them takes.
  }
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Work() {
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      platform::TLock guard(Lock);
      // Woken by the owning thread, which alone queues jobs (Add), resumes
      // paused workers (Resume) and stops them (Stop).
      Ready.Wait(guard, [this] { return Stopping || (!Paused && !Queue.empty()); });
      if (Stopping) return;
      job = std::move(Queue.front());
      Queue.pop_front();
      int waiting = TJob::jsWaiting;
      if (!job->State.compare_exchange_strong(waiting, TJob::jsWorking)) continue;  // taken away
      ++Busy;
    }
    DoWork(*job);
    {
      platform::TLock guard(Lock);
      job->State.store(TJob::jsDone);
      --Busy;
    }
    // The owning thread is the only one that waits on Finished.
    Finished.NotifyOne();
  }
}

void TWorkerPool::Add(const std::vector<std::shared_ptr<TJob>>& jobs) {
  if (jobs.empty()) return;
  {
    platform::TLock guard(Lock);
    Queue.insert(Queue.end(), jobs.begin(), jobs.end());
  }
  // One worker woken for each job: a worker that is busy takes the next job
  // when it looks at the queue again, so none waits while a job does.
  for (std::size_t woken = 0; woken < std::min(jobs.size(), Threads.size()); ++woken) Ready.NotifyOne();
}

void TWorkerPool::WaitWhileWorkedOn(const TJob& job) {
  // A job not in a worker's hands needs no Lock: a worker stores jsDone after
  // all its work on the job, and whoever loads that value sees that work.
  if (job.State.load() != TJob::jsWorking) return;
  platform::TLock guard(Lock);
  // The worker that took the job sets it done under Lock and notifies; it
  // waits for nothing on the way.
  Finished.Wait(guard, [&job] { return job.State.load() != TJob::jsWorking; });
}

void TWorkerPool::PauseWhenIdle() {
  platform::TLock guard(Lock);
  Paused = true;
  // Each busy worker finishes its job, waiting for nothing on the way, and
  // then counts itself out and notifies; paused, none takes another.
  Finished.Wait(guard, [this] { return Busy == 0; });
}

void TWorkerPool::Resume() {
  {
    platform::TLock guard(Lock);
    Paused = false;
  }
  Ready.NotifyAll();
}

void TWorkerPool::Again(const std::vector<std::shared_ptr<TJob>>& jobs) {
  platform::TLock guard(Lock);
  // No worker holds a job now, and none takes one before Resume wakes them.
  for (const std::shared_ptr<TJob>& job : jobs) job->State.store(TJob::jsWaiting);
  Queue.insert(Queue.begin(), jobs.begin(), jobs.end());
}

void TWorkerPool::Stop() {
  {
    platform::TLock guard(Lock);
    Stopping = true;
  }
  Ready.NotifyAll();
  // Each worker ends at its next look at the queue, after the job in hand.
  for (platform::TThread& thread : Threads) thread.Join();
}

}  // namespace vantrim::VantrimCmd4
