#pragma once
// How much work is known and how much is done, in bytes: added to by the threads that do the work,
// read a few times a second by whoever shows progress. Work may become known while it is done (a
// compressor learns its input's size only when it starts), so the total can grow.
#include <atomic>
#include <cstdint>
#include <string>

namespace kestrane {

class ProgressCounter {
  public:
    void Expect(std::uint64_t bytes) { total_.fetch_add(bytes, std::memory_order_relaxed); }
    void Advance(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
    std::uint64_t Done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

// Work counters are optional: code that nobody watches passes none.
inline void Expect(ProgressCounter* counter, std::uint64_t bytes) {
    if (counter != nullptr) counter->Expect(bytes);
}
inline void Advance(ProgressCounter* counter, std::uint64_t bytes) {
    if (counter != nullptr) counter->Advance(bytes);
}

// A pass through work of known size, reported a piece at a time rather than at every position:
// At(position) adds what was passed since the last report once it is a piece or more, Finish adds
// the rest of the work.
class ProgressPass {
  public:
    explicit ProgressPass(ProgressCounter* counter, std::uint64_t piece = std::uint64_t{1} << 20)
        : counter_(counter), piece_(piece) {}
    void At(std::uint64_t position) {
        if (position - reported_ >= piece_) Report(position);
    }
    void Finish(std::uint64_t size) { Report(size); }

  private:
    void Report(std::uint64_t position) {
        Advance(counter_, position - reported_);
        reported_ = position;
    }
    ProgressCounter* counter_;
    std::uint64_t piece_;
    std::uint64_t reported_ = 0;
};

// 1,512 for 1512.
std::string Grouped(std::uint64_t value);
// Whole megabytes (MiB), rounded, grouped: "1,512".
std::string Megabytes(std::uint64_t bytes);

}  // namespace kestrane
