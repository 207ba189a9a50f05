#include "digest/md5_lanes.h"

#include <algorithm>
#include <cstdint>

#include "digest/md5_lanes_kernels.h"

namespace kestrane {
namespace {

constexpr unsigned kMaxLanes = 16;

// Adds whole blocks to a context's bit count.
void CountBlocks(Md5Context* context, std::size_t blocks) {
    const std::uint64_t bits =
        ((std::uint64_t{context->bitCount[1]} << 32) | context->bitCount[0]) +
        (std::uint64_t{blocks} << 9);
    context->bitCount[0] = static_cast<std::uint32_t>(bits);
    context->bitCount[1] = static_cast<std::uint32_t>(bits >> 32);
}

// Asked once, as the program starts (before any thread): no lock guards it.
const unsigned kLaneWidth = ProcessorHasAvx512() ? 16 : (ProcessorHasAvx2() ? 8 : 1);

}  // namespace

unsigned Md5LaneWidth() { return kLaneWidth; }

void Md5UpdateLanes(unsigned width, Md5Context* const* contexts, const unsigned char* const* data,
                    std::size_t blocks) {
    // One busy lane alone goes faster through the scalar code than through a pass of all lanes.
    const auto busy = std::count_if(contexts, contexts + width,
                                    [](const Md5Context* context) { return context != nullptr; });
    if ((width != 8 && width != 16) || busy <= 1) {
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
        next[lane] = contexts[lane] != nullptr ? data[lane] : kIdleBlock;
        if (contexts[lane] == nullptr) continue;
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

void Md5OfEach(unsigned width, const unsigned char* const* data, const std::size_t* sizes,
               std::size_t count, Digest* digests) {
    if (width > kMaxLanes) width = kMaxLanes;
    struct Lane {
        std::size_t buffer = SIZE_MAX;  // none
        std::size_t done = 0;
        Md5Context context;
    };
    Lane lanes[kMaxLanes];
    std::size_t next = 0;
    // A buffer with less than a block left: its tail and the padding through the scalar code.
    auto finish = [&](Lane& lane) {
        Md5Update(&lane.context, data[lane.buffer] + lane.done,
                  static_cast<std::uint32_t>(sizes[lane.buffer] - lane.done));
        Md5Final(digests[lane.buffer].data(), &lane.context);
        lane.buffer = SIZE_MAX;
    };
    for (;;) {
        Md5Context* contexts[kMaxLanes] = {};
        const unsigned char* at[kMaxLanes] = {};
        std::size_t step = SIZE_MAX;
        for (unsigned i = 0; i < width; ++i) {
            Lane& lane = lanes[i];
            while (lane.buffer == SIZE_MAX && next < count) {
                lane.buffer = next++;
                lane.done = 0;
                Md5Init(&lane.context);
                if (sizes[lane.buffer] < 64) finish(lane);
            }
            if (lane.buffer == SIZE_MAX) continue;
            contexts[i] = &lane.context;
            at[i] = data[lane.buffer] + lane.done;
            step = std::min(step, (sizes[lane.buffer] - lane.done) / 64);
        }
        if (step == SIZE_MAX) return;  // every lane idle: all buffers done
        Md5UpdateLanes(width, contexts, at, step);
        for (unsigned i = 0; i < width; ++i) {
            if (lanes[i].buffer == SIZE_MAX) continue;
            lanes[i].done += step * 64;
            if (sizes[lanes[i].buffer] - lanes[i].done < 64) finish(lanes[i]);
        }
    }
}

}  // namespace kestrane
