/*
 * Advances several MD5 contexts by the same count of whole 64-byte blocks, each from its own data.
 * With 8 or 16 lanes the states are gathered word by word into one array, one vector kernel per
 * block transforms all lanes, then states are scattered back and bit counts advanced. Any other
 * width hashes lane by lane through Md5Update. A null context marks an idle lane.
 */
#include "updater/md5_lanes.h"

#include "updater/md5_lanes_kernels.h"

namespace kestrane {
namespace {

constexpr unsigned kMaxLanes = 16;

// Adds whole blocks to a context's bit count.
void CountBlocks(Md5Context* context, std::size_t blocks) {
    // Shifting by 9 turns blocks into bits (64 bytes × 8): 3 blocks add 1536; the 64-bit sum
    // carries into the high word.
    const std::uint64_t bits =
        ((std::uint64_t{context->bitCount[1]} << 32) | context->bitCount[0]) +
        (std::uint64_t{blocks} << 9);
    context->bitCount[0] = static_cast<std::uint32_t>(bits);
    context->bitCount[1] = static_cast<std::uint32_t>(bits >> 32);
}

}  // namespace

unsigned Md5LaneWidth() {
    // Probed once, on the first call; 1 selects the lane-by-lane path.
    static const unsigned width = ProcessorHasAvx512() ? 16 : (ProcessorHasAvx2() ? 8 : 1);
    return width;
}

void Md5UpdateLanes(unsigned width, Md5Context* const* contexts, const unsigned char* const* data,
                    std::size_t blocks) {
    if (width != 8 && width != 16) {
        for (unsigned lane = 0; lane < width; ++lane) {
            if (contexts[lane] == nullptr) continue;
            for (std::size_t done = 0; done < blocks;) {
                // Md5Update counts in 32-bit lengths.
                const std::size_t chunk = blocks - done < (1u << 24) ? blocks - done : (1u << 24);
                Md5Update(contexts[lane], data[lane] + done * 64,
                          static_cast<std::uint32_t>(chunk * 64));
                done += chunk;
            }
        }
        return;
    }
    // The state word by word; an idle lane hashes a block of zeros into a state nobody reads.
    alignas(64) std::uint32_t state[4 * kMaxLanes] = {};
    static const unsigned char kIdleBlock[64] = {};
    const unsigned char* next[kMaxLanes];
    for (unsigned lane = 0; lane < width; ++lane) {
        // An idle lane's pointer is never advanced, so it rehashes the same zero block each round.
        next[lane] = contexts[lane] != nullptr ? data[lane] : kIdleBlock;
        if (contexts[lane] == nullptr) continue;
        // Word-major layout: with width 8, word 2 of lane 3 sits at index 19.
        for (int word = 0; word < 4; ++word)
            state[word * width + lane] = contexts[lane]->state[word];
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        if (width == 16) {
            Md5TransformLanesAvx512(state, next);
        } else {
            Md5TransformLanesAvx2(state, next);
        }
        for (unsigned lane = 0; lane < width; ++lane) {
            if (contexts[lane] != nullptr) next[lane] += 64;
        }
    }
    for (unsigned lane = 0; lane < width; ++lane) {
        if (contexts[lane] == nullptr) continue;
        for (int word = 0; word < 4; ++word)
            contexts[lane]->state[word] = state[word * width + lane];
        CountBlocks(contexts[lane], blocks);
    }
}

}  // namespace kestrane
