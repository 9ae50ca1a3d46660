// Win32 backend of the threads: CreateThread, slim reader/writer locks taken
// for writing only, and condition variables. None of them needs setting up or
// releasing, and a zero-filled one is ready for use.
#include <exception>
#include <memory>
#include <utility>

#include "platform/threads.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the seam keeps an SRWLOCK and a CONDITION_VARIABLE in a pointer");

DWORD WINAPI RunBody(void* start) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(start));
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

}  // namespace

unsigned ProcessorCount() {
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count == 0 ? 1 : static_cast<unsigned>(count);
}

TLock::TLock(TMutex& mutex) : Mutex(mutex) {
  ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&Mutex.Native));
}

TLock::~TLock() { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&Mutex.Native)); }

void TCondition::Wait(TLock& lock) {
  // Without a time limit the wait ends only when woken; the lock is held
  // again either way.
  ::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&Native),
                              reinterpret_cast<PSRWLOCK>(&lock.Mutex.Native), INFINITE, 0);
}

void TCondition::NotifyOne() { ::WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&Native)); }

void TCondition::NotifyAll() { ::WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&Native)); }

TThread::TThread(std::function<void()> body) {
  auto start = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, 0, RunBody, start.get(), 0, nullptr);
  if (thread == nullptr) win32::RaiseLastError();
  start.release();  // the thread owns it now
  Handle = thread;
}

TThread::TThread(TThread&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

TThread& TThread::operator=(TThread&& other) noexcept {
  if (this != &other) {
    Join();
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}

void TThread::Join() {
  if (Handle == nullptr) return;
  ::WaitForSingleObject(static_cast<HANDLE>(Handle), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(Handle));
  Handle = nullptr;
}

}  // namespace vantrim::platform
