#pragma once
// The first pass's digests computed ahead on worker threads and taken in target order, so that its
// lines, their order and its stop at a missing file are exactly those of one thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "digest/ordered_work.h"
#include "digest/work_settings.h"

namespace kestrane {

class DigestPrefetch {
  public:
    struct Job {
        const char* name;
        unsigned char* digest;  // kDigestSize bytes
        FileStamp* stamp;
        std::atomic<std::uint64_t>* read = nullptr;  // bytes read so far, for a progress display
    };
    // Each of `threads` workers digests one file at a time, or `lanes` files at once in the lanes
    // of the SIMD kernel.
    DigestPrefetch(std::vector<Job> jobs, unsigned threads, unsigned lanes = 1);
    ~DigestPrefetch();  // stops the workers after the files each has open
    DigestPrefetch(const DigestPrefetch&) = delete;
    DigestPrefetch& operator=(const DigestPrefetch&) = delete;

    // Waits for job `index` (taken in order, from 0): FileDigest's result for it. While it waits,
    // `waiting` (when given) is called a few times a second.
    int Take(std::size_t index, const std::function<void()>& waiting = {});

  private:
    struct Lane;
    void Work();
    void WorkInLanes();
    void Finish(std::size_t index, int result);
    static DigestReader::ReadProgress Counter(const Job& job);

    std::vector<Job> jobs_;
    std::vector<int> results_;  // each written by its worker before the job is finished
    unsigned lanes_;
    OrderedWork work_;
};

}  // namespace kestrane
