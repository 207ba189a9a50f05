#include "platform/posix/fault_injection.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrane::posix {
namespace {

enum class FaultMode { kNone, kFail, kExit };

struct FaultPlan {
    FaultMode mode = FaultMode::kNone;
    unsigned long long target = 0;
    unsigned long long calls = 0;
    const char* countFile = nullptr;
};

void WriteCallCount();

FaultPlan& Plan() {
    static FaultPlan plan = [] {
        FaultPlan p;
        if (const char* setting = std::getenv("KESTRANE_FAULT"); setting != nullptr) {
            if (std::strncmp(setting, "fail:", 5) == 0) p.mode = FaultMode::kFail;
            if (std::strncmp(setting, "exit:", 5) == 0) p.mode = FaultMode::kExit;
            if (p.mode != FaultMode::kNone) p.target = std::strtoull(setting + 5, nullptr, 10);
        }
        p.countFile = std::getenv("KESTRANE_IO_COUNT_FILE");
        if (p.countFile != nullptr) std::atexit(WriteCallCount);
        return p;
    }();
    return plan;
}

void WriteCallCount() {
    if (FILE* f = std::fopen(Plan().countFile, "w")) {
        std::fprintf(f, "%llu\n", Plan().calls);
        std::fclose(f);
    }
}

}  // namespace

bool FaultPoint() {
    FaultPlan& plan = Plan();
    ++plan.calls;
    if (plan.mode == FaultMode::kNone || plan.calls != plan.target) return false;
    if (plan.mode == FaultMode::kExit) _exit(99);
    return true;
}

}  // namespace kestrane::posix
