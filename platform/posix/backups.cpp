#include "platform/posix/backups.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/last_error.h"
#include "platform/posix/share_locks.h"

namespace kestrane::posix {

// Checks that the name in `where` is a regular file that nobody has open in a way that forbids
// deleting or renaming it, and that is not read-only. A link or another non-regular entry may
// always go: only the name is touched.
bool MayRemoveName(const Location& where, DWORD& error) {
    struct stat st;
    if (fstatat(where.folder.get(), where.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return true;
    if (IsReadOnly(st)) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    Descriptor fd(openat(where.folder.get(), where.leaf.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0 && HeldByOthers(fd.get(), F_WRLCK)) {
        error = ERROR_SHARING_VIOLATION;
        return false;
    }
    return true;
}

// Copies the contents and modification time of one open file into a new file; used where a hard
// link cannot be made.
bool CopyContents(int from, int toFolder, const std::string& to, mode_t mode) {
    int out =
        openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return false;
    char buffer[1 << 16];
    bool ok = lseek(from, 0, SEEK_SET) == 0;
    while (ok) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    struct stat st;
    if (ok && fstat(from, &st) == 0) {
        timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    if (!ok) unlinkat(toFolder, to.c_str(), 0);
    return ok;
}

// Makes `backup` a second name of `existing`'s current contents, replacing any entry of that name
// (never what a link there points to). A hard link needs no copy; where the file system has none,
// the contents are copied.
bool KeepAsBackup(const Location& existing, const Location& backup) {
    if (linkat(existing.folder.get(), existing.leaf.c_str(), backup.folder.get(),
               backup.leaf.c_str(), 0) == 0) {
        return true;
    }
    const bool linksWork = errno == EEXIST;
    // The backup name is taken, or links are not to be had: build the backup under a temporary
    // name and rename it over the old one, so that no instant leaves neither.
    std::string temporary = backup.leaf + ".kestrane-tmp";
    unlinkat(backup.folder.get(), temporary.c_str(), 0);
    if (!linksWork || linkat(existing.folder.get(), existing.leaf.c_str(), backup.folder.get(),
                             temporary.c_str(), 0) != 0) {
        Descriptor from(openat(existing.folder.get(), existing.leaf.c_str(),
                               O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (from.get() < 0 || fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !CopyContents(from.get(), backup.folder.get(), temporary, st.st_mode & 0777)) {
            return false;
        }
    }
    if (renameat(backup.folder.get(), temporary.c_str(), backup.folder.get(),
                 backup.leaf.c_str()) != 0) {
        unlinkat(backup.folder.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

// Gives the new version the old file's owner, group and permissions. An owner that cannot be
// given takes the set-user and set-group bits with it: they would grant our rights, not theirs.
void TakeOwnershipAndMode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
    fchmod(fd, mode);
}

}  // namespace kestrane::posix
