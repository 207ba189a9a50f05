/*
 * Converts between timespec and FILETIME, a count of 100-nanosecond ticks split into two 32-bit
 * halves, by shifting by the epoch offset.
 */
#include "platform/posix/file_time.h"

namespace kestrane::posix {
namespace {

constexpr long long kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units

}  // namespace

FILETIME FileTimeFromTimespec(const timespec& ts) {
    unsigned long long ticks = static_cast<unsigned long long>(
        kFileTimeUnixEpoch + static_cast<long long>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

timespec TimespecFromFileTime(const FILETIME& ft) {
    long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                               ft.dwLowDateTime) -
        kFileTimeUnixEpoch;
    long long seconds = ticks / 10000000LL;
    long long rest = ticks % 10000000LL;
    // Division truncates toward zero, so times before 1970 are normalised: ticks -15 give seconds
    // 0 and rest -15, which become seconds -1 and 999998500 ns.
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

}  // namespace kestrane::posix
