#pragma once
// Threads for the few concurrent parts (the first pass's workers, the output's background hash,
// the read-ahead decoder, patchbuild's workers): a lock, a condition to wait on, a thread to start
// and join. On Windows they are the system's own (SRW locks, condition variables, CreateThread):
// the C++ runtime's would bring a threading library and its exception machinery into the updater
// that every player downloads. Elsewhere they are the standard library's.
#include <cstdint>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace kestrane {

class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    void Unlock();

  private:
    friend class Condition;
#ifdef _WIN32
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    std::mutex mutex_;
#endif
};

// Holds a mutex for its scope; a condition's wait lets it go meanwhile. Unlock and Lock let the
// holder step out for a while (to report progress without holding the lock).
class Locked {
  public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Locked() {
        if (held_) mutex_.Unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    void Unlock() {
        held_ = false;
        mutex_.Unlock();
    }
    void Lock() {
        mutex_.Lock();
        held_ = true;
    }

  private:
    friend class Condition;
    Mutex& mutex_;
    bool held_ = true;
};

// Milliseconds from an arbitrary start, never going back.
std::uint64_t MonotonicMilliseconds();

class Condition {
  public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Waits until ready() holds, ready() asked with the lock held.
    template <typename Ready>
    void Wait(Locked& locked, Ready ready) {
        while (!ready()) WaitOnce(locked, kForever);
    }
    // The same, for at most `milliseconds`: ready()'s last answer.
    template <typename Ready>
    bool WaitFor(Locked& locked, std::uint32_t milliseconds, Ready ready) {
        const std::uint64_t end = MonotonicMilliseconds() + milliseconds;
        while (!ready()) {
            const std::uint64_t now = MonotonicMilliseconds();
            if (now >= end) return false;
            WaitOnce(locked, static_cast<std::uint32_t>(end - now));
        }
        return true;
    }
    void NotifyAll();

  private:
    static constexpr std::uint32_t kForever = 0xFFFFFFFFu;
    // One wait, woken by a notification, the time, or spuriously.
    void WaitOnce(Locked& locked, std::uint32_t milliseconds);
#ifdef _WIN32
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
#else
    std::condition_variable condition_;
#endif
};

// A thread running `work`, started at construction and joined by Join or the destructor. A thread
// the system cannot start ends the program, as the standard library's would.
class Thread {
  public:
    Thread() = default;
    explicit Thread(std::function<void()> work);
    ~Thread() { Join(); }
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    void Join();

  private:
#ifdef _WIN32
    HANDLE handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

// The processors the system offers this process.
unsigned ProcessorCount();

}  // namespace kestrane
