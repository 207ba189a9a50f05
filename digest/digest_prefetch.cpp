#include "digest/digest_prefetch.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "digest/file_digest.h"
#include "digest/md5_lanes.h"

namespace kestrane {

DigestPrefetch::DigestPrefetch(std::vector<Job> jobs, unsigned threads, unsigned lanes)
    : jobs_(std::move(jobs)),
      results_(jobs_.size(), 0),
      lanes_(lanes),
      // Each worker holds `lanes` files and a buffer for each at a time, and none starts a file
      // more than a few files past the one the pass is waiting for.
      work_(jobs_.size(), std::size_t{threads} * lanes * 2) {
    work_.Start(threads, [this] {
        if (lanes_ > 1) {
            WorkInLanes();
        } else {
            Work();
        }
    });
}

DigestPrefetch::~DigestPrefetch() = default;

void DigestPrefetch::Finish(std::size_t index, int result) {
    results_[index] = result;
    work_.Finish(index);
}

// Keeps a job's counter of bytes read, when it has one.
DigestReader::ReadProgress DigestPrefetch::Counter(const Job& job) {
    if (job.read == nullptr) return {};
    return [read = job.read](std::uint64_t bytes, std::uint64_t) { read->store(bytes); };
}

void DigestPrefetch::Work() {
    for (std::size_t index; work_.Claim(index, OrderedWork::IfNoneReady::kWait);) {
        const Job& job = jobs_[index];
        Finish(index, FileDigest(job.name, job.digest, job.stamp, Counter(job)));
    }
}

// One file in a lane: read in chunks as FileDigest reads it, whole blocks hashed with the other
// lanes', the tail and the padding by the scalar code.
struct DigestPrefetch::Lane {
    std::size_t job = 0;
    DigestReader reader;
    Md5Context context;
    std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    std::uint32_t start = 0, end = 0;  // unhashed bytes in the buffer

    bool Busy() const { return reader.IsOpen(); }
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
            if (jobs_[lane.job].stamp != nullptr) *jobs_[lane.job].stamp = lane.reader.Stamp();
        }
        lane.reader.Close();
        Finish(lane.job, result);
    };
    for (;;) {
        // Idle lanes take the next files; a worker with nothing in hand waits for one.
        bool busy = false;
        for (Lane& lane : lanes) busy = busy || lane.Busy();
        for (Lane& lane : lanes) {
            std::size_t index;
            while (!lane.Busy() && work_.Claim(index, busy ? OrderedWork::IfNoneReady::kReturn
                                                   : OrderedWork::IfNoneReady::kWait)) {
                lane.job = index;
                lane.reader.OnRead(Counter(jobs_[index]));
                if (!lane.reader.Open(jobs_[index].name, jobs_[index].stamp != nullptr)) {
                    Finish(index, 0);
                    continue;
                }
                lane.start = lane.end = 0;
                Md5Init(&lane.context);
                busy = true;
            }
        }
        if (!busy) return;
        // Lanes short of a block read on, or finish at the file's end.
        std::uint32_t step = kCopyBufferSize / 64;
        for (Lane& lane : lanes) {
            if (!lane.Busy()) continue;
            if (lane.Blocks() == 0 && !lane.reader.Ended()) {
                const std::uint32_t kept = lane.end - lane.start;
                std::memmove(lane.buffer.get(), lane.buffer.get() + lane.start, kept);
                lane.start = 0;
                lane.end = kept;
                std::uint32_t got = 0;
                if (!lane.reader.Read(lane.buffer.get() + kept, kCopyBufferSize - kept, got)) {
                    close(lane, 0);
                    continue;
                }
                lane.end += got;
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

int DigestPrefetch::Take(std::size_t index, const std::function<void()>& waiting) {
    const Job& job = jobs_[index];
    // Once the workers stopped, what they finished stands and the rest is digested here.
    const int result = work_.Take(index, waiting) ? results_[index] : 0;
    if (result != 0 || NothingHasName(job.name)) return result;
    // A file the workers could not open may be one too many open at once (the process's limit of
    // open files): it is tried again here, and once more after the workers closed theirs and
    // stopped, so that only a file that cannot be opened is reported missing.
    if (FileDigest(job.name, job.digest, job.stamp, Counter(job)) == 1) return 1;
    if (!work_.Running()) return 0;
    work_.Stop();
    return FileDigest(job.name, job.digest, job.stamp, Counter(job));
}

}  // namespace kestrane
