#pragma once
// Runs work(0) .. work(count - 1) on a few threads; each index runs once, in no fixed order.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kestrane {

template <typename Work>
void ParallelFor(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads && t < count; ++t) workers.emplace_back(run);
    run();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace kestrane
