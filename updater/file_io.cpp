/*
 * Thin Win32 file calls that turn short transfers and positions at or past 4 GiB into plain false
 * results.
 */
#include "updater/file_io.h"

namespace kestrane {

HANDLE OpenForReading(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SeekTo(HANDLE file, std::uint32_t position) {
    LONG high = 0;
    // INVALID_SET_FILE_POINTER is also a valid low half of a position, so the error code is
    // cleared first and only an error set by the call marks failure.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    // Also false unless the pointer landed exactly on position in the low half.
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) && high == 0 &&
           low == position;
}

bool TellPosition(HANDLE file, std::uint32_t& position) {
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
    if ((low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) || high != 0) return false;
    position = low;
    return true;
}

bool ReadExact(HANDLE file, void* buffer, std::uint32_t length) {
    DWORD got = 0;
    // Reading at the end of the file succeeds with fewer bytes, so got must be compared to catch a
    // short read.
    return ReadFile(file, buffer, length, &got, nullptr) && got == length;
}

bool WriteAll(HANDLE file, const void* buffer, std::uint32_t length) {
    DWORD written = 0;
    return WriteFile(file, buffer, length, &written, nullptr) && written == length;
}

bool FileSize(HANDLE file, std::uint64_t& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

}  // namespace kestrane
