/*
 * Expands an inner stream of (run, value) byte pairs back into the bytes they stand for. Decode
 * hands out the current pair's pending zeros, then its value, then asks NextPair for another. The
 * pair (3, 7) yields 0 0 0 7; with a capacity of 2, one zero and the 7 wait for the next call.
 */
#include "format/read/zero_run_decoder.h"

#include <algorithm>
#include <cstring>

namespace kestrane {

ZeroRunDecoder::ZeroRunDecoder(std::unique_ptr<SegmentDecoder> runs) : runs_(std::move(runs)) {}

bool ZeroRunDecoder::NextPair() {
    if (filled_ - position_ < 2) {
        // A pair may straddle two of the inner stream's pieces: its first byte moves to the front.
        const std::size_t kept = filled_ - position_;
        if (kept > 0) buffer_[0] = buffer_[position_];
        position_ = 0;
        filled_ = kept;
        while (filled_ < 2 && !ended_) {
            std::size_t produced = 0;
            // A read that succeeds with no bytes and no end is treated as damage rather than
            // looped on.
            if (!runs_->ReadSome(buffer_ + filled_, sizeof buffer_ - filled_, produced, ended_) ||
                (produced == 0 && !ended_))
                return false;
            filled_ += produced;
        }
        // A stream that ends in half a pair is damaged.
        if (filled_ < 2) return false;
    }
    zeros_ = buffer_[position_];
    value_ = buffer_[position_ + 1];
    valuePending_ = true;
    position_ += 2;
    return true;
}

bool ZeroRunDecoder::Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                            bool& ended) {
    produced = 0;
    ended = false;
    while (produced < capacity) {
        if (zeros_ > 0) {
            const std::size_t n = std::min(zeros_, capacity - produced);
            std::memset(out + produced, 0, n);
            zeros_ -= n;
            produced += n;
        } else if (valuePending_) {
            out[produced++] = value_;
            valuePending_ = false;
        } else if (!NextPair()) {
            // A clean end leaves no byte over. One stray byte after the last pair makes ended
            // false, so the call fails.
            ended = ended_ && filled_ == position_;
            return ended;
        }
    }
    return true;
}

}  // namespace kestrane
