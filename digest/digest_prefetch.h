#pragma once
// The first pass's digests computed ahead on worker threads and taken in target order, so that its
// lines, their order and its stop at a missing file are exactly those of one thread.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "digest/file_io.h"
#include "digest/work_settings.h"

namespace kestrane {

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
