#pragma once
// Several independent MD5 streams advanced together, one lane per stream: where the processor has
// AVX2 (8 lanes) or AVX-512 (16 lanes), one pass of SIMD instructions hashes a block of every lane,
// so one core hashes several files at the speed of several. Each lane is an ordinary Md5Context;
// the digests are bit for bit RFC 1321's, as the scalar code gives them.
#include <cstddef>

#include "digest/md5.h"

namespace kestrane {

// The lanes the processor's fastest kernel hashes at once: 16, 8, or 1 (the scalar code).
unsigned Md5LaneWidth();

// Advances every busy lane (contexts[i] not null) by `blocks` whole 64-byte blocks of data[i], on
// the kernel of `width` lanes (16, 8 or 1; at most width contexts), or on the scalar code when only
// one lane is busy. A busy context must hold no
// partial block (its byte count a multiple of 64), as after Md5Init or after whole blocks.
void Md5UpdateLanes(unsigned width, Md5Context* const* contexts, const unsigned char* const* data,
                    std::size_t blocks);

// The digests of `count` buffers in memory, hashed in the lanes of the kernel of `width` lanes: a
// lane takes the next buffer when its own ends.
void Md5OfEach(unsigned width, const unsigned char* const* data, const std::size_t* sizes,
               std::size_t count, Digest* digests);

}  // namespace kestrane
