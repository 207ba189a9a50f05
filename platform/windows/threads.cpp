/*
 * Windows forms of the program's mutex, condition, monotonic clock, thread and processor count,
 * built on slim reader/writer locks, condition variables and CreateThread. A Thread owns its
 * handle until Join or a move empties it.
 */
#include "platform/threads.h"

#include <cstdlib>
#include <utility>

namespace kestrane {

void Mutex::Lock() { AcquireSRWLockExclusive(&lock_); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&lock_); }

std::uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

void Condition::WaitOnce(Locked& locked, std::uint32_t milliseconds) {
    // The wait can end on timeout or spuriously, so a caller must recheck its condition; flag 0
    // waits in exclusive mode, matching Lock.
    SleepConditionVariableSRW(&condition_, &locked.mutex_.lock_,
                              milliseconds == kForever ? INFINITE : milliseconds, 0);
}

void Condition::NotifyAll() { WakeAllConditionVariable(&condition_); }

namespace {

DWORD WINAPI RunWork(void* parameter) {
    auto* work = static_cast<std::function<void()>*>(parameter);
    (*work)();
    // The work was allocated by the Thread constructor; this thread owns it and frees it once it
    // returns.
    delete work;
    return 0;
}

}  // namespace

Thread::Thread(std::function<void()> work) {
    auto* owned = new std::function<void()>(std::move(work));
    handle_ = CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
    // A thread that cannot start ends the process.
    if (handle_ == nullptr) std::abort();
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Joins the thread this object held before taking the other's, so no running thread is
        // left unjoined.
        Join();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void Thread::Join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

}  // namespace kestrane
