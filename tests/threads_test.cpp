// The threads of the platform seam: a thread runs its function and is joined,
// and a change announced through a condition variable reaches every thread
// that waits for it, however closely the announcement follows the test.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrim::platform {
namespace {

TEST(ThreadsTest, ProcessorCountIsAtLeastOne) { EXPECT_GE(ProcessorCount(), 1u); }

// Two threads hand a turn to each other many times, each announcing the turn
// with NotifyOne the moment the other may be between its test and its sleep:
// a wake-up lost there stops both for ever (a waiting scheme that misses one
// hung two runs of three of this shape under Wine).
TEST(ThreadsTest, TurnHandedBackAndForthIsNeverMissed) {
  constexpr int kRounds = 20000;
  TMutex mutex;
  TCondition changed;
  int turn = 0;  // 0: this thread's, 1: the other's
  int rounds = 0;
  TThread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      {
        TLock lock(mutex);
        changed.Wait(lock, [&] { return turn == 1; });
        turn = 0;
        ++rounds;
      }
      changed.NotifyOne();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    {
      TLock lock(mutex);
      turn = 1;
    }
    changed.NotifyOne();
    TLock lock(mutex);
    changed.Wait(lock, [&] { return turn == 0; });
  }
  other.Join();
  EXPECT_EQ(rounds, kRounds);
}

// One announcement wakes every thread that waits, and each sees the change.
TEST(ThreadsTest, NotifyAllWakesEveryWaitingThread) {
  constexpr int kThreads = 8;
  TMutex mutex;
  TCondition changed;
  int waiting = 0, woken = 0;
  bool go = false;
  std::vector<TThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      TLock lock(mutex);
      ++waiting;
      changed.NotifyAll();
      changed.Wait(lock, [&] { return go; });
      ++woken;
    });
  }
  {
    TLock lock(mutex);
    changed.Wait(lock, [&] { return waiting == kThreads; });
    go = true;
  }
  changed.NotifyAll();
  for (TThread& thread : threads) thread.Join();
  EXPECT_EQ(woken, kThreads);
}

// A thread is joined once, by whoever holds it last: moved, joined by hand,
// or at its end; a thread never started joins at once.
TEST(ThreadsTest, EveryThreadIsJoinedOnceWhereverItIsHeld) {
  TMutex mutex;
  int ran = 0;
  auto body = [&] {
    TLock lock(mutex);
    ++ran;
  };
  {
    TThread never;
    never.Join();
    TThread first(body);
    TThread moved(std::move(first));
    first.Join();  // holds nothing any more
    TThread assigned;
    assigned = std::move(moved);
    TThread second(body);
    assigned = std::move(second);  // joins the first thread before taking the second
    TLock lock(mutex);
    EXPECT_GE(ran, 1);
  }
  EXPECT_EQ(ran, 2);  // the second thread joined at the end of its holder
}

}  // namespace
}  // namespace vantrim::platform
