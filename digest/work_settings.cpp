/*
 * Settles how many threads and whether SIMD lanes the digesting uses, starting from the processor
 * count and letting environment variables override it.
 */
#include "digest/work_settings.h"

#include <algorithm>
#include <cstdlib>
#include "platform/threads.h"

#include "digest/md5_lanes.h"

namespace kestrane {

WorkSettings WorkSettings::FromEnvironment() {
    WorkSettings settings;
    settings.threads = std::clamp(ProcessorCount(), 1u, kMaxDigestThreads);
    if (const char* setting = std::getenv("KESTRANE_THREADS"); setting != nullptr) {
        const long wanted = std::strtol(setting, nullptr, 10);
        // A value outside 1..64 or non-numeric text leaves the processor-based default.
        if (wanted >= 1 && wanted <= 64) settings.threads = static_cast<unsigned>(wanted);
        if (wanted == 1) settings.lanes = false;
    }
    if (const char* setting = std::getenv("KESTRANE_LANES");
        setting != nullptr && std::strtol(setting, nullptr, 10) == 1) {
        settings.lanes = false;
    }
    return settings;
}

unsigned WorkSettings::ThreadsFor(std::size_t files) const {
    // For example, 8 threads and 3 files give 3; no files still gives 1.
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files, 1)));
}

unsigned WorkSettings::LaneWidthFor(std::size_t files) const {
    // A single file always gets width 1.
    return lanes && files >= 2 ? Md5LaneWidth() : 1;
}

}  // namespace kestrane
