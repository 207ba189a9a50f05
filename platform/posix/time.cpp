/*
 * Implements the Win32 time calls over POSIX clocks. FILETIME ticks are 100-nanosecond units, and
 * calendar fields come from a day count relative to 1970 through CivilFromDays. GetTickCount reads
 * the monotonic clock, so changes to the wall clock do not move it.
 */
#include <ctime>

#include "platform/win32.h"

namespace {

constexpr long long kTicksPerSecond = 10000000LL;

unsigned long long Ticks(const FILETIME& ft) {
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    // Shifts the count so that years start in March, which puts the leap day at the end of a year;
    // month index 0 below is March.
    days += 719468;
    // Eras are 400-year cycles of 146097 days, and subtracting 146096 first makes the division
    // round down for negative days.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March; (153 * mp + 2) / 5 is the first day of that month within the
    // year, for example 0 for March and 31 for April.
    unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February come at the end of a March-based year, so they belong to the next
    // calendar year.
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

// Like Windows, the conversion applies the time zone's offset as it is now, whatever the date.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return FALSE;
    // tm_gmtoff is in seconds, so a zone 9 hours ahead adds 32400 * 10^7 = 324000000000 ticks.
    long long ticks = static_cast<long long>(Ticks(*fileTime)) + local.tm_gmtoff * kTicksPerSecond;
    // A result before tick 0 cannot be a FILETIME, so the call fails.
    if (ticks < 0) return FALSE;
    localFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    localFileTime->dwHighDateTime =
        static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    unsigned long long ticks = Ticks(*fileTime);
    // Values with the top bit set are refused, which keeps the signed arithmetic below
    // non-negative.
    if (ticks >= 0x8000000000000000ULL) return FALSE;
    constexpr long long kDaysFrom1601To1970 = 134774;
    long long seconds = static_cast<long long>(ticks / kTicksPerSecond);
    long long days = seconds / 86400 - kDaysFrom1601To1970;
    long long secondOfDay = seconds % 86400;
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // 1601-01-01 was a Monday.
    systemTime->wDayOfWeek = static_cast<WORD>((seconds / 86400 + 1) % 7);
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    // ticks / 10000 is milliseconds, and the remainder after dividing by 1000 is the part within
    // the second.
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}

DWORD GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the count wraps about every 49.7 days.
    return static_cast<DWORD>(static_cast<unsigned long long>(now.tv_sec) * 1000 +
                              static_cast<unsigned long long>(now.tv_nsec) / 1000000);
}
