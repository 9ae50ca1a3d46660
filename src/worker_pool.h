// A pool of worker threads that run the jobs put in its queue, each job on
// one worker, in the order they were queued. It knows nothing of what a job
// is: the thread that owns the pool queues jobs, may take a job away before
// any worker begins it, waits for one to be done, and pauses the workers
// while it does what they must not see. Only that one thread calls the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/threads.h"

namespace vantrim::VantrimCmd4 {

class TWorkerPool {
 public:
  // One job. Who has it: a worker takes it from jsWaiting to jsWorking and on
  // to jsDone; the owning thread may take it from jsWaiting to jsTaken, and
  // no worker begins it then.
  struct TJob {
    enum TState { jsWaiting, jsWorking, jsDone, jsTaken };
    std::atomic<int> State = jsWaiting;

    virtual ~TJob() = default;
    // True when the job is the owning thread's now (taken away by this call
    // or before): no worker has begun it, nor will.
    bool TakeAway();
    // The work on it is done, and all that the work wrote is seen.
    bool Done() const { return State.load() == jsDone; }
  };

  // Starts up to workers threads that run work on each job they take. work
  // must not raise: what a job's work comes to is kept in the job. A thread
  // the system refuses is done without: Workers() says how many run.
  TWorkerPool(unsigned workers, std::function<void(TJob&)> work);
  // Stop.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  std::size_t Workers() const { return Threads.size(); }
  // Queues jobs and wakes one worker for each, at most every worker.
  void Add(const std::vector<std::shared_ptr<TJob>>& jobs);
  // Waits until job is not in a worker's hands.
  void WaitWhileWorkedOn(const TJob& job);
  // Keeps the workers from taking jobs and waits until none has one in hand.
  void PauseWhenIdle();
  // Lets paused workers take jobs again.
  void Resume();
  // While the workers are paused (PauseWhenIdle): queues jobs that are done
  // to be worked on anew, in the order given and before every job still
  // waiting.
  void Again(const std::vector<std::shared_ptr<TJob>>& jobs);
  // Ends the workers, each after the job in hand; jobs still queued stay as
  // they are. The pool takes no jobs after.
  void Stop();

 private:
  void Work();

  const std::function<void(TJob&)> DoWork;
  // The queue, the two marks, the count and a job's move to jsDone are made
  // under Lock only, so that a thread that tests them under Lock and then
  // waits misses no change.
  platform::TMutex Lock;
  platform::TCondition Ready;               // workers wait here for a job, a resume or the stop
  platform::TCondition Finished;            // the owning thread alone waits here for workers' jobs
  std::deque<std::shared_ptr<TJob>> Queue;  // jobs no worker has taken yet
  bool Paused = false;
  bool Stopping = false;
  unsigned Busy = 0;  // workers with a job in hand
  std::vector<platform::TThread> Threads;
};

}  // namespace vantrim::VantrimCmd4
