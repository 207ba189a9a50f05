#pragma once
// Work on a list of items computed ahead on threads and taken in list order, so that what the
// consumer sees (lines, their order, where it stops) is exactly what one thread would give. Workers
// claim items in order, never more than a bounded number past the last one taken, and, with a
// memory budget, never more items at once than the budget holds (an item that alone needs more
// runs when no other does). The updater's first pass and patchbuild's step encoder both run on it.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/threads.h"

namespace kestrane {

class OrderedWork {
  public:
    // The memory an item holds while it is worked.
    using MemoryOf = std::function<std::uint64_t(std::size_t)>;

    // count items; workers stay at most `ahead` items past the last one taken.
    OrderedWork(std::size_t count, std::size_t ahead, MemoryOf memoryOf = {},
                std::uint64_t memoryBudget = 0);
    ~OrderedWork();  // stops the workers after the item each has in hand
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Starts `threads` workers, each running `worker` (which claims and finishes items).
    void Start(unsigned threads, const std::function<void()>& worker);
    // No item is claimed after this; the workers are joined. Items already done stay done.
    void Stop();
    bool Running() const { return !workers_.empty(); }

    // A worker's next item, in order: false when none is left or the work stops, and, unless the
    // worker waits, when none may start now.
    enum class IfNoneReady { kWait, kReturn };
    bool Claim(std::size_t& index, IfNoneReady ifNoneReady);
    // The worker stored the item's result: the item is done.
    void Finish(std::size_t index);
    // Waits until the item is done (false, at once, when no worker runs and it is not), and lets
    // the workers move on past it.
    bool Take(std::size_t index, const std::function<void()>& waiting = {});
    bool Done(std::size_t index);

  private:
    bool Startable() const;

    MemoryOf memoryOf_;
    std::uint64_t budget_;
    std::vector<bool> done_;
    std::vector<std::uint64_t> memory_;  // held by each item in hand
    std::size_t next_ = 0;               // the next item a worker claims
    std::size_t taken_ = 0;              // items taken so far
    std::size_t ahead_;
    std::uint64_t inFlight_ = 0;
    bool stopping_ = false;
    Mutex mutex_;
    Condition changed_;
    std::vector<Thread> workers_;
};

}  // namespace kestrane
