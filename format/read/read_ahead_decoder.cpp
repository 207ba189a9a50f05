#include "format/read/read_ahead_decoder.h"

#include <algorithm>
#include <cstring>

namespace kestrane {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 10;
// Enough that the decoder, the copies and the output's hash, three threads often on two cores,
// rarely wait for one another: 16 made a 24 MB step 5% faster than 4, for 0.75 MiB more.
constexpr std::size_t kBuffersAhead = 16;

}  // namespace

ReadAheadDecoder::ReadAheadDecoder(SegmentCodec codec, Bytes stored)
    : stored_(std::move(stored)),
      input_(stored_.data(), stored_.size()),
      inner_(SegmentDecoder::Create(codec, input_)) {
    worker_ = Thread([this] { Work(); });
}

ReadAheadDecoder::~ReadAheadDecoder() {
    {
        Locked lock(mutex_);
        stopping_ = true;
    }
    changed_.NotifyAll();
    worker_.Join();
}

void ReadAheadDecoder::Work() {
    for (;;) {
        {
            Locked lock(mutex_);
            changed_.Wait(lock, [&] { return stopping_ || ready_.size() < kBuffersAhead; });
            if (stopping_) return;
        }
        Bytes buffer(kBufferSize);
        std::size_t produced = 0;
        bool ended = false;
        const bool ok =
            inner_ != nullptr && inner_->ReadSome(buffer.data(), buffer.size(), produced, ended);
        buffer.resize(ok ? produced : 0);
        {
            Locked lock(mutex_);
            if (!buffer.empty()) ready_.push_back(std::move(buffer));
            failed_ = !ok;
            ended_ = ok && ended;
        }
        changed_.NotifyAll();
        if (!ok || ended) return;
    }
}

bool ReadAheadDecoder::Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                              bool& ended) {
    produced = 0;
    Locked lock(mutex_);
    changed_.Wait(lock, [&] { return !ready_.empty() || ended_ || failed_; });
    while (produced < capacity && !ready_.empty()) {
        const Bytes& front = ready_.front();
        const std::size_t n = std::min(capacity - produced, front.size() - readFromFront_);
        std::memcpy(out + produced, front.data() + readFromFront_, n);
        produced += n;
        readFromFront_ += n;
        if (readFromFront_ == front.size()) {
            ready_.pop_front();
            readFromFront_ = 0;
        }
    }
    ended = ready_.empty() && ended_;
    const bool ok = !(ready_.empty() && failed_ && produced == 0);
    lock.Unlock();
    changed_.NotifyAll();
    return ok;
}

bool ReadAheadDecoder::InputFollows() {
    // Only a stream that has ended can answer; its thread has then finished with the inner one.
    {
        Locked lock(mutex_);
        if (!ended_) return false;
    }
    worker_.Join();
    return inner_->InputFollows();
}

}  // namespace kestrane
