/*
 * Maps the platform's Mutex, Condition and Thread types onto the standard mutex, condition
 * variable and thread, and reads the monotonic clock in milliseconds. Condition::WaitOnce works on
 * the mutex that a Locked already holds, so the caller must hold the lock before it waits and
 * still holds it afterwards.
 */
#include "platform/threads.h"

#include <time.h>

#include <utility>

namespace kestrane {

void Mutex::Lock() { mutex_.lock(); }
void Mutex::Unlock() { mutex_.unlock(); }

std::uint64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void Condition::WaitOnce(Locked& locked, std::uint32_t milliseconds) {
    // The lock is the caller's: adopted for the wait, and left held after it.
    std::unique_lock<std::mutex> lock(locked.mutex_.mutex_, std::adopt_lock);
    if (milliseconds == kForever) {
        condition_.wait(lock);
    } else {
        // A single wait: it can end on a notify, on the timeout or spuriously, so callers check
        // their condition again.
        condition_.wait_for(lock, std::chrono::milliseconds(milliseconds));
    }
    // release gives up ownership without unlocking, so the unique_lock's destructor leaves the
    // caller's mutex locked.
    lock.release();
}

void Condition::NotifyAll() { condition_.notify_all(); }

Thread::Thread(std::function<void()> work) : thread_(std::move(work)) {}

Thread::Thread(Thread&& other) noexcept : thread_(std::move(other.thread_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Joining first is needed because assigning to a still-joinable std::thread calls
        // std::terminate.
        Join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Thread::Join() {
    if (thread_.joinable()) thread_.join();
}

unsigned ProcessorCount() { return std::thread::hardware_concurrency(); }

}  // namespace kestrane
