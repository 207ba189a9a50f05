/*
 * Hashes submitted buffers in submission order on one worker thread. A queue and two counters are
 * shared under one mutex, with a single condition that wakes both waiters and the worker.
 * Md5Update runs outside the lock, so Submit never waits for hashing.
 */
#include "digest/background_md5.h"

namespace kestrane {

BackgroundMd5::BackgroundMd5() {
    Md5Init(&context_);
    worker_ = Thread([this] { Work(); });
}

BackgroundMd5::~BackgroundMd5() {
    {
        Locked lock(mutex_);
        stopping_ = true;
    }
    changed_.NotifyAll();
    worker_.Join();
}

std::uint64_t BackgroundMd5::Submit(const unsigned char* data, std::uint32_t length) {
    std::uint64_t ticket;
    {
        Locked lock(mutex_);
        pending_.push_back({data, length});
        // Tickets start at 1. Because one worker hashes in queue order, hashed_ reaching a ticket
        // means that piece and all earlier ones are done.
        ticket = ++submitted_;
    }
    changed_.NotifyAll();
    return ticket;
}

void BackgroundMd5::Wait(std::uint64_t ticket) {
    Locked lock(mutex_);
    changed_.Wait(lock, [&] { return hashed_ >= ticket; });
}

void BackgroundMd5::Finish(unsigned char digest[kDigestSize]) {
    Locked lock(mutex_);
    changed_.Wait(lock, [&] { return hashed_ == submitted_; });
    Md5Final(digest, &context_);
}

void BackgroundMd5::Work() {
    for (;;) {
        Piece piece;
        {
            Locked lock(mutex_);
            changed_.Wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // Whatever was handed over is hashed before the thread ends.
            if (pending_.empty()) return;
            piece = pending_.front();
            pending_.pop_front();
        }
        Md5Update(&context_, piece.data, piece.length);
        {
            Locked lock(mutex_);
            ++hashed_;
        }
        changed_.NotifyAll();
    }
}

}  // namespace kestrane
