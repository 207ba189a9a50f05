#pragma once
// Removing and replacing names: what may remove a name, and the backup that keeps a replaced
// version under a second name (a hard link, or a copy where the file system has none).
#include <sys/stat.h>

#include <string>

#include "platform/posix/no_follow.h"

namespace kestrane::posix {

// Checks that the name in `where` is a regular file that nobody has open in a way that forbids
// deleting or renaming it, and that is not read-only. A link or another non-regular entry may
// always go: only the name is touched.
bool MayRemoveName(const Location& where, DWORD& error);
// Copies the contents and modification time of one open file into a new file; used where a hard
// link cannot be made.
bool CopyContents(int from, int toFolder, const std::string& to, mode_t mode);
// Makes `backup` a second name of `existing`'s current contents, replacing any entry of that name
// (never what a link there points to).
bool KeepAsBackup(const Location& existing, const Location& backup);
// Gives the new version the old file's owner, group and permissions. An owner that cannot be
// given takes the set-user and set-group bits with it: they would grant our rights, not theirs.
void TakeOwnershipAndMode(int fd, const struct stat& old);

}  // namespace kestrane::posix
