#include "digest/background_md5.h"

namespace kestrane {

BackgroundMd5::BackgroundMd5() {
    Md5Init(&context_);
    worker_ = std::thread([this] { Work(); });
}

BackgroundMd5::~BackgroundMd5() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::uint64_t BackgroundMd5::Submit(const unsigned char* data, std::uint32_t length) {
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({data, length});
        ticket = ++submitted_;
    }
    changed_.notify_all();
    return ticket;
}

void BackgroundMd5::Wait(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return hashed_ >= ticket; });
}

void BackgroundMd5::Finish(unsigned char digest[kDigestSize]) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return hashed_ == submitted_; });
    Md5Final(digest, &context_);
}

void BackgroundMd5::Work() {
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // Whatever was handed over is hashed before the thread ends.
            if (pending_.empty()) return;
            piece = pending_.front();
            pending_.pop_front();
        }
        Md5Update(&context_, piece.data, piece.length);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++hashed_;
        }
        changed_.notify_all();
    }
}

}  // namespace kestrane
