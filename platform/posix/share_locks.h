#pragma once
// Share modes between processes: an open holds an open file description lock that stands for what
// it does not share. A writer excludes every other open; a reader that does not share writing
// excludes writers.
#include "platform/win32.h"

namespace kestrane::posix {

// The lock that stands for an open's share mode; F_UNLCK when it allows every other open.
short ShareLockType(bool writing, DWORD shareMode);
// Takes the lock for the life of the open file description. A file system without such locks
// gives no protection, as a Windows share without share modes would.
bool TakeShareLock(int fd, short type);
// True when another open of the file forbids what `type` asks (F_WRLCK: deleting, renaming or
// writing it).
bool HeldByOthers(int fd, short type);

}  // namespace kestrane::posix
