// The worker pool on its own, with jobs that only count and wait: every job
// queued is run once, by a worker or by the owner that took it away first;
// paused workers begin none; and the owner that waits for a job sees all that
// its work wrote.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/threads.h"

namespace vantrim::VantrimCmd4 {
namespace {

struct TCountedJob : TWorkerPool::TJob {
  int Runs = 0;  // written by the one worker that runs the job
};

std::vector<std::shared_ptr<TWorkerPool::TJob>> MakeJobs(std::size_t count) {
  std::vector<std::shared_ptr<TWorkerPool::TJob>> jobs;
  for (std::size_t i = 0; i < count; ++i) jobs.push_back(std::make_shared<TCountedJob>());
  return jobs;
}

int Runs(const std::shared_ptr<TWorkerPool::TJob>& job) { return static_cast<TCountedJob&>(*job).Runs; }

void Count(TWorkerPool::TJob& job) { ++static_cast<TCountedJob&>(job).Runs; }

// The owner takes away every third job as the workers take the others, as
// the committing thread takes a file whose turn came before any worker did.
TEST(WorkerPoolTest, EveryJobIsRunOnceByAWorkerOrTakenAway) {
  for (unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TWorkerPool pool(workers, Count);
    EXPECT_EQ(pool.Workers(), workers);
    const auto jobs = MakeJobs(300);
    pool.Add(jobs);
    std::vector<bool> takenAway(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); i += 3) takenAway[i] = jobs[i]->TakeAway();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (takenAway[i]) {
        EXPECT_TRUE(jobs[i]->TakeAway()) << "a job taken away stays the owner's";
        EXPECT_FALSE(jobs[i]->Done());
        continue;
      }
      if (workers == 0) {
        EXPECT_TRUE(jobs[i]->TakeAway()) << "with no workers every job stays for the owner";
        continue;
      }
      // As the committing thread does at a file's turn: the job is the
      // owner's unless a worker has begun it, and then the owner waits.
      if (jobs[i]->TakeAway()) continue;
      pool.WaitWhileWorkedOn(*jobs[i]);
      EXPECT_TRUE(jobs[i]->Done()) << "job " << i;
      EXPECT_EQ(Runs(jobs[i]), 1) << "job " << i;
    }
    pool.Stop();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // A job taken away is run by no worker, even after the stop.
      if (takenAway[i]) {
        EXPECT_FALSE(jobs[i]->Done()) << "job " << i;
      }
      EXPECT_EQ(Runs(jobs[i]), jobs[i]->Done() ? 1 : 0) << "job " << i;
    }
  }
}

// Jobs queued while the workers are paused are begun by none of them: each
// can still be taken away. After the resume the workers run the rest.
TEST(WorkerPoolTest, PausedWorkersBeginNoJob) {
  TWorkerPool pool(4, Count);
  pool.PauseWhenIdle();
  const auto held = MakeJobs(50);
  pool.Add(held);
  for (std::size_t i = 0; i < held.size(); i += 2) EXPECT_TRUE(held[i]->TakeAway()) << "job " << i;
  pool.Resume();
  for (std::size_t i = 1; i < held.size(); i += 2) {
    if (held[i]->TakeAway()) continue;
    pool.WaitWhileWorkedOn(*held[i]);
    EXPECT_TRUE(held[i]->Done()) << "job " << i;
  }
  pool.Stop();
  for (std::size_t i = 0; i < held.size(); i += 2) EXPECT_EQ(Runs(held[i]), 0) << "job " << i;
}

// A job held in its work until the owner has asked for it: the owner's wait,
// for that job or for every worker to be idle, ends only once the work is
// done, and then sees what the work wrote.
TEST(WorkerPoolTest, WaitForAJobOrForIdleWorkersEndsWhenTheWorkIsDone) {
  for (bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "the wait for idle workers" : "the wait for the job");
    platform::TMutex mutex;
    platform::TCondition changed;
    bool started = false;
    bool open = false;
    TWorkerPool pool(2, [&](TWorkerPool::TJob& job) {
      {
        platform::TLock lock(mutex);
        started = true;
        changed.NotifyAll();
        changed.Wait(lock, [&] { return open; });
      }
      Count(job);
    });
    const auto jobs = MakeJobs(1);
    pool.Add(jobs);
    {
      platform::TLock lock(mutex);
      changed.Wait(lock, [&] { return started; });
    }
    EXPECT_FALSE(jobs[0]->TakeAway()) << "a job a worker has begun is the worker's";
    platform::TThread opener([&] {
      {
        platform::TLock lock(mutex);
        open = true;
      }
      changed.NotifyAll();
    });
    if (idle) {
      pool.PauseWhenIdle();
    } else {
      pool.WaitWhileWorkedOn(*jobs[0]);
    }
    EXPECT_TRUE(jobs[0]->Done());
    EXPECT_EQ(Runs(jobs[0]), 1);
    opener.Join();
  }
}

}  // namespace
}  // namespace vantrim::VantrimCmd4
