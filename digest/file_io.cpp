/*
 * Checked wrappers over the Win32 file calls: opening regular files for reading, probing names and
 * the folders that lead to them, stamping and identifying open files, and exact seeks, reads and
 * writes. Each helper returns false on failure and leaves the reason in the thread's last error;
 * StampOf by name opens the file through OpenForReading, takes the stamp and closes it again.
 */
#include "digest/file_io.h"

#include <string>

#include "common/cp932.h"

namespace kestrane {

HANDLE OpenForReading(const char* name) {
    // Sharing only reading means a writer is refused while this handle is open, and opening fails
    // if the file is already open for writing.
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) == FILE_TYPE_DISK) return file;
    // A console, a printer port or a pipe would block or never end.
    CloseHandle(file);
    // The closed handle's type is not an error, so a reason is set for callers that read the last
    // error.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

bool FoldersOnTheWayAreReal(const char* name) {
    bool real = true;
    ForEachFolderOnTheWay(name, [&real](const std::string& folder) {
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        // A missing folder leaves `real` unchanged, so a path whose folders do not exist yet still
        // counts as real.
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;  // missing: nothing to leave by
        real = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return real;
    });
    return real;
}

bool NothingHasName(const char* name) {
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    // Any other failure, such as access denied, means something may be there, so the answer is
    // false.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
           a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime;
}

bool StampOf(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.lastWrite = info.ftLastWriteTime;
    return true;
}

bool StampOf(const char* name, FileStamp& stamp) {
    HANDLE file = OpenForReading(name);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = StampOf(file, stamp);
    CloseHandle(file);
    return ok;
}

bool IdentityOf(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool SeekTo(HANDLE file, std::uint32_t position) {
    LONG high = 0;
    // The value INVALID_SET_FILE_POINTER is also a valid low word (position 0xFFFFFFFF), so the
    // last error is cleared first to tell a real failure from that position.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    // The check passes only when the move landed exactly on the requested position within the
    // first 4 GiB.
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) && high == 0 &&
           low == position;
}

bool ReadExact(HANDLE file, void* buffer, std::uint32_t length) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, length, &got, nullptr)) return false;
    if (got == length) return true;
    SetLastError(ERROR_HANDLE_EOF);
    return false;
}

bool WriteAll(HANDLE file, const void* buffer, std::uint32_t length) {
    DWORD written = 0;
    return WriteFile(file, buffer, length, &written, nullptr) && written == length;
}

bool FileSize(HANDLE file, std::uint64_t& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    // For example, high word 1 and low word 0 give 4 GiB.
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

}  // namespace kestrane
