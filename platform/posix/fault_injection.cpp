/*
 * Reads the fault plan from the environment once, on the first call to Plan, and counts fault
 * points and folder reads in atomic counters. FaultPoint numbers calls from 1 across all threads.
 * The call whose number equals the target either fails or ends the process, while slow mode
 * instead sleeps before every call. When a count file is named, an atexit handler writes both
 * counters to it at normal exit.
 */
#include "platform/posix/fault_injection.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrane::posix {
namespace {

enum class FaultMode { kNone, kFail, kExit, kSlow };

struct FaultPlan {
    FaultMode mode = FaultMode::kNone;
    unsigned long long target = 0;
    std::atomic<unsigned long long> calls{0};  // file calls come from several threads
    std::atomic<unsigned long long> folderReads{0};
    const char* countFile = nullptr;
};

void WriteCallCount();

FaultPlan& Plan() {
    static FaultPlan plan;
    // A function-local static is initialised once, even with threads racing, so the environment is
    // parsed a single time.
    static const bool read = [] {
        if (const char* setting = std::getenv("KESTRANE_FAULT"); setting != nullptr) {
            if (std::strncmp(setting, "fail:", 5) == 0) plan.mode = FaultMode::kFail;
            if (std::strncmp(setting, "exit:", 5) == 0) plan.mode = FaultMode::kExit;
            if (std::strncmp(setting, "slow:", 5) == 0) plan.mode = FaultMode::kSlow;
            // An unknown prefix leaves the mode kNone and the target 0; a target that does not
            // parse is 0, which no call number reaches.
            if (plan.mode != FaultMode::kNone)
                plan.target = std::strtoull(setting + 5, nullptr, 10);
        }
        plan.countFile = std::getenv("KESTRANE_IO_COUNT_FILE");
        if (plan.countFile != nullptr) std::atexit(WriteCallCount);
        return true;
    }();
    (void)read;
    return plan;
}

void WriteCallCount() {
    if (FILE* f = std::fopen(Plan().countFile, "w")) {
        std::fprintf(f, "%llu %llu\n", Plan().calls.load(), Plan().folderReads.load());
        std::fclose(f);
    }
}

}  // namespace

bool FaultPoint() {
    FaultPlan& plan = Plan();
    const unsigned long long call = ++plan.calls;
    if (plan.mode == FaultMode::kSlow) {
        // In slow mode the target is a delay in microseconds, not a call number.
        usleep(static_cast<useconds_t>(plan.target));
        return false;
    }
    if (plan.mode == FaultMode::kNone || call != plan.target) return false;
    // _exit skips atexit handlers, so exit mode writes no count file.
    if (plan.mode == FaultMode::kExit) _exit(99);
    return true;
}

void CountFolderRead() {
    ++Plan().folderReads;
}

}  // namespace kestrane::posix
