#pragma once
// An MD5 computed on a second thread over buffers handed to it in order, so that hashing a step's
// output overlaps with reading its sources and writing it: a large step then costs about the
// longer of the two instead of their sum.
#include <cstdint>
#include <deque>

#include "digest/md5.h"
#include "platform/threads.h"

namespace kestrane {

class BackgroundMd5 {
  public:
    BackgroundMd5();
    ~BackgroundMd5();  // waits for what was handed over, then ends the thread
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    // Hands over bytes that must stay unchanged until Wait(ticket) returns; tickets count up.
    std::uint64_t Submit(const unsigned char* data, std::uint32_t length);
    // Waits until the submission with this ticket (and every earlier one) was hashed.
    void Wait(std::uint64_t ticket);
    // Waits for everything handed over and writes the digest of all of it.
    void Finish(unsigned char digest[kDigestSize]);

  private:
    struct Piece {
        const unsigned char* data;
        std::uint32_t length;
    };
    void Work();

    Md5Context context_;
    std::deque<Piece> pending_;
    std::uint64_t submitted_ = 0;
    std::uint64_t hashed_ = 0;
    bool stopping_ = false;
    Mutex mutex_;
    Condition changed_;
    Thread worker_;
};

}  // namespace kestrane
