#include "digest/digest_prefetch.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "digest/file_digest.h"
#include "digest/md5_lanes.h"

namespace kestrane {

DigestPrefetch::DigestPrefetch(std::vector<Job> jobs, unsigned threads, unsigned lanes)
    : jobs_(std::move(jobs)),
      results_(jobs_.size(), -1),
      ahead_(std::size_t{threads} * lanes * 2),
      lanes_(lanes) {
    // Each worker holds `lanes` files and a buffer for each at a time, and none starts a file more
    // than a few files past the one the pass is waiting for.
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] {
            if (lanes_ > 1) {
                WorkInLanes();
            } else {
                Work();
            }
        });
    }
}

DigestPrefetch::~DigestPrefetch() {
    StopWorkers();
}

void DigestPrefetch::StopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

bool DigestPrefetch::NextJob(std::size_t& index, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto startable = [this] { return next_ < jobs_.size() && next_ < taken_ + ahead_; };
    if (wait) {
        changed_.wait(lock, [&] { return stopping_ || next_ >= jobs_.size() || startable(); });
    }
    if (stopping_ || !startable()) return false;
    index = next_++;
    return true;
}

void DigestPrefetch::Finish(std::size_t index, int result) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[index] = result;
    }
    changed_.notify_all();
}

void DigestPrefetch::Work() {
    for (std::size_t index; NextJob(index, true);) {
        const Job& job = jobs_[index];
        Finish(index, FileDigest(job.name, job.digest, job.stamp));
    }
}

// One file in a lane: read in chunks as FileDigest reads it, whole blocks hashed with the other
// lanes', the tail and the padding by the scalar code.
struct DigestPrefetch::Lane {
    std::size_t job = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    FileStamp before;
    std::uint64_t digested = 0;
    Md5Context context;
    std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    std::uint32_t start = 0, end = 0;  // unhashed bytes in the buffer
    bool ended = false;                // the file has no more bytes

    bool Busy() const { return file != INVALID_HANDLE_VALUE; }
    std::uint32_t Blocks() const { return (end - start) / 64; }
};

void DigestPrefetch::WorkInLanes() {
    std::vector<Lane> lanes(lanes_);
    auto close = [&](Lane& lane, int result) {
        if (result == 1) {
            unsigned char digest[kDigestSize];
            Md5Update(&lane.context, lane.buffer.get() + lane.start, lane.end - lane.start);
            Md5Final(digest, &lane.context);
            std::memcpy(jobs_[lane.job].digest, digest, kDigestSize);
            if (jobs_[lane.job].stamp != nullptr) {
                *jobs_[lane.job].stamp = lane.before;
                jobs_[lane.job].stamp->size = lane.digested;
            }
        }
        CloseHandle(lane.file);
        lane.file = INVALID_HANDLE_VALUE;
        Finish(lane.job, result);
    };
    for (;;) {
        // Idle lanes take the next files; a worker with nothing in hand waits for one.
        bool busy = false;
        for (Lane& lane : lanes) busy = busy || lane.Busy();
        for (Lane& lane : lanes) {
            std::size_t index;
            while (!lane.Busy() && NextJob(index, !busy)) {
                lane.job = index;
                lane.file = OpenForReading(jobs_[index].name);
                if (lane.file == INVALID_HANDLE_VALUE) {
                    Finish(index, 0);
                    continue;
                }
                lane.digested = 0;
                lane.start = lane.end = 0;
                lane.ended = false;
                Md5Init(&lane.context);
                if (jobs_[index].stamp != nullptr && !StampOf(lane.file, lane.before)) {
                    close(lane, 0);
                    continue;
                }
                busy = true;
            }
        }
        if (!busy) return;
        // Lanes short of a block read on, or finish at the file's end.
        std::uint32_t step = kCopyBufferSize / 64;
        for (Lane& lane : lanes) {
            if (!lane.Busy()) continue;
            if (lane.Blocks() == 0 && !lane.ended) {
                const std::uint32_t kept = lane.end - lane.start;
                std::memmove(lane.buffer.get(), lane.buffer.get() + lane.start, kept);
                lane.start = 0;
                lane.end = kept;
                DWORD got = 0;
                if (!ReadFile(lane.file, lane.buffer.get() + kept, kCopyBufferSize - kept, &got,
                              nullptr)) {
                    close(lane, 0);
                    continue;
                }
                lane.digested += got;
                lane.end += got;
                // A short read of a file is its end.
                lane.ended = got < kCopyBufferSize - kept;
            }
            if (lane.Blocks() == 0) {
                close(lane, 1);
                continue;
            }
            step = std::min(step, lane.Blocks());
        }
        Md5Context* contexts[16] = {};
        const unsigned char* data[16] = {};
        for (unsigned i = 0; i < lanes_; ++i) {
            if (!lanes[i].Busy()) continue;
            contexts[i] = &lanes[i].context;
            data[i] = lanes[i].buffer.get() + lanes[i].start;
        }
        Md5UpdateLanes(lanes_, contexts, data, step);
        for (Lane& lane : lanes) {
            if (lane.Busy()) lane.start += step * 64;
        }
    }
}

int DigestPrefetch::Take(std::size_t index) {
    const Job& job = jobs_[index];
    if (workers_.empty()) {
        // The workers stopped: what they finished stands, the rest is digested here.
        return results_[index] == 1 ? 1 : FileDigest(job.name, job.digest, job.stamp);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, index] { return results_[index] != -1; });
    taken_ = index + 1;
    const int result = results_[index];
    lock.unlock();
    changed_.notify_all();
    if (result != 0) return result;
    // A file the workers could not open may be one too many open at once (the process's limit of
    // open files): it is tried again here, and once more after the workers closed theirs and
    // stopped, so that only a file that cannot be opened is reported missing.
    if (FileDigest(job.name, job.digest, job.stamp) == 1) return 1;
    StopWorkers();
    return FileDigest(job.name, job.digest, job.stamp);
}

}  // namespace kestrane
