#pragma once
// How much of the machine the work may use. Each program's front end reads it once from its
// environment and hands it down; nothing below the front ends reads the environment.
#include <cstddef>

namespace kestrane {

// The most threads that digest files, whatever the processor: each holds up to 16 files open.
constexpr unsigned kMaxDigestThreads = 16;

struct WorkSettings {
    // Worker threads: the processor's cores, at most kMaxDigestThreads.
    unsigned threads = 1;
    // Whether a thread may hash several files at once in the lanes of the processor's SIMD kernel
    // (see md5_lanes.h).
    bool lanes = true;

    // The cores; KESTRANE_THREADS (1 to 64) sets the threads, and 1 there also turns the lanes off
    // (the scalar pass of one thread, for tests); KESTRANE_LANES=1 turns the lanes off alone (for
    // benchmarks).
    static WorkSettings FromEnvironment();

    // Threads for a pass over `files` files: at most one per file.
    unsigned ThreadsFor(std::size_t files) const;
    // Files each thread hashes at once: the kernel's width (16 or 8) where the processor has one,
    // lanes are on and there are several files; else 1.
    unsigned LaneWidthFor(std::size_t files) const;
};

}  // namespace kestrane
