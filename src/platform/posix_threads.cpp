// POSIX backend of the threads: the standard library's thread, mutex and
// condition variable, which rest on the system's futex here.
#include <system_error>
#include <utility>

#include "platform/in_out_error.h"
#include "platform/posix_errors.h"
#include "platform/threads.h"

namespace vantrim::platform {

unsigned ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

TLock::TLock(TMutex& mutex) : Mutex(mutex) { Mutex.Native.lock(); }

TLock::~TLock() { Mutex.Native.unlock(); }

void TCondition::Wait(TLock& lock) {
  // The lock stays the caller's: it is lent to the wait and taken back.
  std::unique_lock<std::mutex> held(lock.Mutex.Native, std::adopt_lock);
  Native.wait(held);
  held.release();
}

void TCondition::NotifyOne() { Native.notify_one(); }

void TCondition::NotifyAll() { Native.notify_all(); }

TThread::TThread(std::function<void()> body) {
  try {
    // A failure that escapes body ends the process: std::thread sees to it.
    Native = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    posix::RaiseErrno(e.code().value());
  }
}

TThread::TThread(TThread&& other) noexcept : Native(std::move(other.Native)) {}

TThread& TThread::operator=(TThread&& other) noexcept {
  if (this != &other) {
    Join();
    Native = std::move(other.Native);
  }
  return *this;
}

void TThread::Join() {
  if (Native.joinable()) Native.join();
}

}  // namespace vantrim::platform
