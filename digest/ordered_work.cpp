/*
 * Hands out items to worker threads in list order and lets one consumer take their results in that
 * order. Claim, Finish and Take share next_, taken_, done_ and the memory in flight under one
 * mutex, and each change is announced on the condition so that waiting workers and the consumer
 * re-check. Stop sets stopping_, wakes everyone and joins the workers.
 */
#include "digest/ordered_work.h"

#include <algorithm>

namespace kestrane {

OrderedWork::OrderedWork(std::size_t count, std::size_t ahead, MemoryOf memoryOf,
                         std::uint64_t memoryBudget)
    : memoryOf_(std::move(memoryOf)),
      budget_(memoryBudget),
      done_(count, false),
      memory_(memoryOf_ ? count : 0, 0),
      ahead_(std::max<std::size_t>(ahead, 1)) {}

OrderedWork::~OrderedWork() {
    Stop();
}

void OrderedWork::Start(unsigned threads, const std::function<void()>& worker) {
    // No more threads are started than there are items.
    for (unsigned i = 0; i < threads && i < done_.size(); ++i) workers_.emplace_back(worker);
}

void OrderedWork::Stop() {
    {
        Locked lock(mutex_);
        stopping_ = true;
    }
    changed_.NotifyAll();
    for (Thread& worker : workers_) worker.Join();
    workers_.clear();
}

bool OrderedWork::Startable() const {
    // With ahead 4 and taken_ 2, items up to index 5 may be claimed.
    if (next_ >= done_.size() || next_ >= taken_ + ahead_) return false;
    // With nothing in flight an item runs even if it alone exceeds the budget.
    return !memoryOf_ || inFlight_ == 0 || inFlight_ + memoryOf_(next_) <= budget_;
}

bool OrderedWork::Claim(std::size_t& index, IfNoneReady ifNoneReady) {
    Locked lock(mutex_);
    if (ifNoneReady == IfNoneReady::kWait) {
        changed_.Wait(lock, [this] { return stopping_ || next_ >= done_.size() || Startable(); });
    }
    if (stopping_ || !Startable()) return false;
    index = next_++;
    if (memoryOf_) {
        memory_[index] = memoryOf_(index);
        inFlight_ += memory_[index];
    }
    return true;
}

void OrderedWork::Finish(std::size_t index) {
    {
        Locked lock(mutex_);
        done_[index] = true;
        if (memoryOf_) inFlight_ -= memory_[index];
    }
    changed_.NotifyAll();
}

bool OrderedWork::Take(std::size_t index, const std::function<void()>& waiting) {
    Locked lock(mutex_);
    // Without workers nothing will finish the item, so the answer comes at once.
    if (workers_.empty()) return done_[index];
    while (!done_[index]) {
        if (!waiting) {
            changed_.Wait(lock, [&] { return done_[index]; });
            break;
        }
        // A few times a second the waiting caller may show how far the work has come.
        if (changed_.WaitFor(lock, 250, [&] { return done_[index]; }))
            break;
        // The lock is released around the callback so workers can still Finish meanwhile.
        lock.Unlock();
        waiting();
        lock.Lock();
    }
    // The max keeps taken_ from moving back if items are taken out of order.
    taken_ = std::max(taken_, index + 1);
    lock.Unlock();
    changed_.NotifyAll();
    return true;
}

bool OrderedWork::Done(std::size_t index) {
    Locked lock(mutex_);
    return done_[index];
}

}  // namespace kestrane
