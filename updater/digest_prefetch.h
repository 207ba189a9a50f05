#pragma once
// The first pass's digests computed ahead on worker threads and taken in target order, so that its
// lines, their order and its stop at a missing file are exactly those of one thread.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "updater/file_io.h"

namespace kestrane {

// The most threads that digest files, whatever the processor: each holds up to 16 files open.
constexpr unsigned kMaxDigestThreads = 16;

// How many threads digest files: the processor's cores (at most kMaxDigestThreads), at most one
// per file; the environment variable KESTRANE_THREADS sets it (1 gives the single-threaded pass,
// for tests).
unsigned DigestThreadCount(std::size_t files);

// How many files each thread hashes at once in the lanes of the processor's SIMD kernel (see
// md5_lanes.h): 16 or 8 where it has one and there are several files, else 1. KESTRANE_THREADS=1
// also gives 1 (the scalar pass of one thread, for tests), and so does KESTRANE_LANES=1 (threads
// without lanes, for benchmarks).
unsigned DigestLaneWidth(std::size_t files);

class DigestPrefetch {
  public:
    struct Job {
        const char* name;
        unsigned char* digest;  // kDigestSize bytes
        FileStamp* stamp;
    };
    DigestPrefetch(std::vector<Job> jobs, unsigned threads, unsigned lanes = 1);
    ~DigestPrefetch();  // stops the workers after the file each has open
    DigestPrefetch(const DigestPrefetch&) = delete;
    DigestPrefetch& operator=(const DigestPrefetch&) = delete;

    // Waits for job `index` (taken in order, from 0): FileDigest's result for it.
    int Take(std::size_t index);

  private:
    // Stops the workers after the files each has open, and waits for them.
    void StopWorkers();
    struct Lane;
    void Work();
    void WorkInLanes();
    // The next job a worker may start, or none; waits only when `wait` (the worker is idle).
    bool NextJob(std::size_t& index, bool wait);
    void Finish(std::size_t index, int result);

    std::vector<Job> jobs_;
    std::vector<int> results_;  // -1 while pending
    std::size_t next_ = 0;      // the next job a worker starts
    std::size_t taken_ = 0;     // jobs taken so far: workers stay a bounded way ahead
    std::size_t ahead_;
    unsigned lanes_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
};

}  // namespace kestrane
