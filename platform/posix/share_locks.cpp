/*
 * Turns a Win32 share mode into an fcntl open file description lock, takes it without waiting, and
 * asks whether another open holds a conflicting one. The zeroed flock has l_start and l_len 0, so
 * each lock covers the whole file.
 */
#include "platform/posix/share_locks.h"

#include <fcntl.h>

#include <cerrno>

namespace kestrane::posix {

short ShareLockType(bool writing, DWORD shareMode) {
    const bool sharesRead = (shareMode & FILE_SHARE_READ) != 0;
    const bool sharesWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    if (writing) return sharesRead && sharesWrite ? F_UNLCK : F_WRLCK;
    return sharesWrite ? F_UNLCK : F_RDLCK;
}

bool TakeShareLock(int fd, short type) {
    if (type == F_UNLCK) return true;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    // Only a busy lock counts as a conflict; other failures count as success.
    return errno != EAGAIN && errno != EACCES;
}

bool HeldByOthers(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

}  // namespace kestrane::posix
