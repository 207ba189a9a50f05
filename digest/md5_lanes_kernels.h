#pragma once
// The SIMD kernels behind Md5Lanes; see md5_lanes.h. The state holds the four words a, b, c, d of
// every lane, word by word: a of lanes 0..n-1, then b, c and d. blocks holds one 64-byte block per
// lane.
#include <cstdint>

namespace kestrane {

void Md5TransformLanesAvx2(std::uint32_t* state, const unsigned char* const* blocks);    // 8 lanes
void Md5TransformLanesAvx512(std::uint32_t* state, const unsigned char* const* blocks);  // 16 lanes
bool ProcessorHasAvx2();
bool ProcessorHasAvx512();

}  // namespace kestrane
