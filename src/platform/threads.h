// Threads of the process and the means of their waiting for one another: a
// thread started on a function and joined, a mutex held for a scope, and a
// condition variable. Nothing here knows what the threads do. The POSIX
// backend rests on the standard library; the Win32 backend on the system's own
// CreateThread, SRWLOCK and CONDITION_VARIABLE, so that no thread library of a
// toolchain's stands between the tool and Windows.
#pragma once

#include <functional>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace vantrim::platform {

// The number of processors the system runs the process's threads on; at least 1.
unsigned ProcessorCount();

// A mutex that is not recursive: the thread that holds it may not take it again.
class TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

 private:
  friend class TLock;
  friend class TCondition;
#ifdef _WIN32
  void* Native = nullptr;  // an SRWLOCK, which needs neither setting up nor releasing
#else
  std::mutex Native;
#endif
};

// Holds a mutex from its making to its end.
class TLock {
 public:
  explicit TLock(TMutex& mutex);
  ~TLock();
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

 private:
  friend class TCondition;
  TMutex& Mutex;
};

// A condition variable: threads that hold a mutex wait on it for a change that
// another thread makes under the same mutex and then announces. A change made
// without the mutex can be missed by a thread between its test and its sleep.
class TCondition {
 public:
  TCondition() = default;
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  // Lets go of lock's mutex and sleeps until woken by a notify (or for no
  // reason at all), then holds the mutex again.
  void Wait(TLock& lock);
  // Waits until ready(), tested with lock's mutex held, is true.
  template <typename TReady>
  void Wait(TLock& lock, TReady ready) {
    while (!ready()) Wait(lock);
  }
  // Wakes one thread that waits, if any does.
  void NotifyOne();
  // Wakes every thread that waits.
  void NotifyAll();

 private:
#ifdef _WIN32
  void* Native = nullptr;  // a CONDITION_VARIABLE, which needs neither setting up nor releasing
#else
  std::condition_variable Native;
#endif
};

// A thread of the process running one function. Moves only. The owner must see
// to it that the function returns: the destructor joins a thread that has not
// been joined. A failure that escapes the function ends the process.
class TThread {
 public:
  TThread() = default;
  // Starts a thread that runs body. Raises EInOutError with the system's code
  // when the system refuses a thread; body is then not run.
  explicit TThread(std::function<void()> body);
  TThread(TThread&& other) noexcept;
  TThread& operator=(TThread&& other) noexcept;  // joins this thread first
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  ~TThread() { Join(); }

  // Waits until the thread's function has returned; nothing when the thread
  // was never started or was joined already.
  void Join();

 private:
#ifdef _WIN32
  void* Handle = nullptr;  // the thread's handle, null when none
#else
  std::thread Native;
#endif
};

}  // namespace vantrim::platform
