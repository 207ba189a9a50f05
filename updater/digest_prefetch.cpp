/*
 * Runs FileDigest over a list of jobs on worker threads while one caller takes the results
 * strictly in index order. Workers claim the next index under mutex_, digest without the lock,
 * store the result and wake everyone; Take waits for its index and raises taken_, which lets the
 * workers claim further ahead.
 */
#include "updater/digest_prefetch.h"

#include <algorithm>
#include <cstdlib>

#include "updater/file_digest.h"

namespace kestrane {

unsigned DigestThreadCount(std::size_t files) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (const char* setting = std::getenv("KESTRANE_THREADS"); setting != nullptr) {
        const long wanted = std::strtol(setting, nullptr, 10);
        // A value that does not parse, or lies outside 1 to 64, leaves the hardware count.
        if (wanted >= 1 && wanted <= 64) threads = static_cast<unsigned>(wanted);
    }
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files, 1)));
}

DigestPrefetch::DigestPrefetch(std::vector<Job> jobs, unsigned threads)
    : jobs_(std::move(jobs)), results_(jobs_.size(), -1), ahead_(std::size_t{threads} * 2) {
    // Each worker holds one file and one buffer at a time, and none starts a file more than a few
    // files past the one the pass is waiting for.
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

DigestPrefetch::~DigestPrefetch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A worker already inside FileDigest finishes that file before it sees this flag and
        // returns.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void DigestPrefetch::Work() {
    for (;;) {
        std::size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                // With 4 threads ahead_ is 8: after Take(2) sets taken_ to 3, jobs up to index 10
                // may start.
                return stopping_ || next_ >= jobs_.size() || next_ < taken_ + ahead_;
            });
            if (stopping_ || next_ >= jobs_.size()) return;
            index = next_++;
        }
        const Job& job = jobs_[index];
        const int result = FileDigest(job.name, job.digest, job.stamp);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            results_[index] = result;
        }
        changed_.notify_all();
    }
}

int DigestPrefetch::Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, index] { return results_[index] != -1; });
    taken_ = index + 1;
    const int result = results_[index];
    lock.unlock();
    changed_.notify_all();
    return result;
}

}  // namespace kestrane
