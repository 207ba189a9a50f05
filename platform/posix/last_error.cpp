/*
 * Keeps the layer's last error in a thread-local value and turns errno values into Windows error
 * codes. FailWith and FailWithErrno set that value and return FALSE, so a failing call can set its
 * error and return in one statement.
 */
#include "platform/posix/last_error.h"

#include <cerrno>

namespace {

// Each thread starts at NO_ERROR and sees only its own value, so one thread's failure never shows
// in another's GetLastError.
thread_local DWORD lastError = NO_ERROR;

}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

namespace kestrane::posix {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EAGAIN:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        default:
            // Any errno not listed above, such as EIO or EINTR, is reported as a write fault.
            return ERROR_WRITE_FAULT;
    }
}

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL FailWithErrno() {
    return FailWith(ErrorFromErrno(errno));
}

}  // namespace kestrane::posix
