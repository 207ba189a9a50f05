// Files over POSIX with the Win32 semantics the programs rely on, and Windows' protections where
// POSIX lacks them:
// - share modes hold between processes through open file description locks: a writer excludes
//   every other open, a reader that does not share writing excludes writers;
// - a file without any write permission bit is read-only: it is not written, replaced or deleted,
//   even by root;
// - only regular files are opened; opening never blocks on a FIFO or a device (O_NONBLOCK, which
//   changes nothing for the regular files that are then kept);
// - a written name is reached without following links: relative names walk their folders with
//   O_NOFOLLOW from the working directory, and the last component is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/fault_injection.h"
#include "platform/posix/file_time.h"
#include "platform/posix/handle.h"
#include "platform/posix/path_map.h"
#include "platform/links.h"
#include "platform/win32.h"

using kestrane::posix::CloseProcessHandle;
using kestrane::posix::FaultPoint;
using kestrane::posix::FileTimeFromTimespec;
using kestrane::posix::HandleObject;
using kestrane::posix::MapPath;
using kestrane::posix::TimespecFromFileTime;

namespace {

thread_local DWORD lastError = NO_ERROR;

struct PosixFile : HandleObject {
    explicit PosixFile(int descriptor) : HandleObject(kFile), fd(descriptor) {}
    int fd;
    off_t unflushedFrom = 0;  // start of the written bytes whose writeback has not been started
};

// Written data is handed to the disk in the background every few MiB, so that flushing a large
// file at the end waits only for its tail.
constexpr off_t kWritebackChunk = off_t{8} << 20;

void StartWriteback(PosixFile& f) {
#ifdef __linux__
    off_t end = lseek(f.fd, 0, SEEK_CUR);
    if (end < 0 || end - f.unflushedFrom < kWritebackChunk) return;
    sync_file_range(f.fd, f.unflushedFrom, end - f.unflushedFrom, SYNC_FILE_RANGE_WRITE);
    f.unflushedFrom = end;
#else
    (void)f;
#endif
}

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
            return ERROR_WRITE_FAULT;
    }
}

BOOL FailWith(DWORD error) {
    lastError = error;
    return FALSE;
}

BOOL FailWithErrno() {
    return FailWith(ErrorFromErrno(errno));
}

PosixFile* FileOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<HandleObject*>(handle);
    return object->kind == HandleObject::kFile ? static_cast<PosixFile*>(object) : nullptr;
}

bool Mapped(LPCSTR name, std::string& native) {
    if (name == nullptr || !MapPath(name, native)) {
        lastError = ERROR_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

// An owned descriptor, closed on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Where a name lives: its folder, open, and its last component. A relative name (a file of the
// working directory's tree) reaches its folder through real folders only; an absolute one is a
// path the user chose, and system folders on the way may well be links.
struct Location {
    Descriptor folder;
    std::string leaf;
};

bool Locate(const std::string& native, Location& where) {
    std::string path = native;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string::size_type slash = path.rfind('/');
    where.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    if (where.leaf.empty() || where.leaf == "." || where.leaf == "..") {
        FailWith(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!path.empty() && path[0] == '/') {
        where.folder.Reset(
            open(parent.empty() ? "/" : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (where.folder.get() < 0) return FailWithErrno();
        return true;
    }
    where.folder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (where.folder.get() < 0) return FailWithErrno();
    std::string::size_type start = 0;
    while (start < parent.size()) {
        std::string::size_type end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        std::string component = parent.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        int next = openat(where.folder.get(), component.c_str(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link where a folder should be is refused like a folder we may not enter.
            return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        }
        where.folder.Reset(next);
    }
    return true;
}

bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock that stands for an open's share mode; F_UNLCK when it allows every other open.
short ShareLockType(bool writing, DWORD shareMode) {
    const bool sharesRead = (shareMode & FILE_SHARE_READ) != 0;
    const bool sharesWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    if (writing) return sharesRead && sharesWrite ? F_UNLCK : F_WRLCK;
    return sharesWrite ? F_UNLCK : F_RDLCK;
}

// Takes the lock for the life of the open file description. A file system without such locks
// gives no protection, as a Windows share without share modes would.
bool TakeShareLock(int fd, short type) {
    if (type == F_UNLCK) return true;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

// True when another open of the file forbids what `type` asks (F_WRLCK: deleting, renaming or
// writing it).
bool HeldByOthers(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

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

HANDLE OpenForWriting(const std::string& native, DWORD creationDisposition, DWORD shareMode,
                      bool reading) {
    Location where;
    if (!Locate(native, where)) return INVALID_HANDLE_VALUE;
    int flags = (reading ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (creationDisposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
        flags |= O_CREAT;
    Descriptor fd(openat(where.folder.get(), where.leaf.c_str(), flags, 0666));
    if (fd.get() < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat st, named;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (creationDisposition != CREATE_NEW && IsReadOnly(st))) {
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!TakeShareLock(fd.get(), ShareLockType(true, shareMode))) {
        FailWith(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Another process may have removed the name between the open and the lock: the lock must
    // hold the file that the name stands for.
    if (fstatat(where.folder.get(), where.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(st, named)) {
        FailWith(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition == CREATE_ALWAYS && ftruncate(fd.get(), 0) != 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    return new PosixFile(fd.Release());
}

HANDLE OpenForReadingOnly(const std::string& native, DWORD shareMode, DWORD flags) {
    int openFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) openFlags |= O_NOFOLLOW;
    Descriptor fd(open(native.c_str(), openFlags));
    if (fd.get() < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!TakeShareLock(fd.get(), ShareLockType(false, shareMode))) {
        FailWith(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return new PosixFile(fd.Release());
}

void SyncFolder(int folder) {
    Descriptor fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) fsync(fd.get());
}

}  // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition, DWORD flags,
                   HANDLE /*templateFile*/) {
    if (FaultPoint()) {
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string native;
    if (!Mapped(fileName, native)) return INVALID_HANDLE_VALUE;
    if (creationDisposition < CREATE_NEW || creationDisposition > OPEN_ALWAYS) {
        FailWith(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reading = (desiredAccess & GENERIC_READ) != 0;
    const bool writing =
        (desiredAccess & GENERIC_WRITE) != 0 || creationDisposition != OPEN_EXISTING;
    HANDLE file = writing ? OpenForWriting(native, creationDisposition, shareMode, reading)
                          : OpenForReadingOnly(native, shareMode, flags);
    if (file != INVALID_HANDLE_VALUE) lastError = NO_ERROR;
    return file;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, void*) {
    if (bytesRead != nullptr) *bytesRead = 0;
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_READ_FAULT);
    DWORD done = 0;
    while (done < bytesToRead) {
        ssize_t n = read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailWithErrno();
        if (n == 0) break;
        done += static_cast<DWORD>(n);
        if (bytesRead != nullptr) *bytesRead = done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, void*) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_WRITE_FAULT);
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t n = write(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? FailWith(ERROR_WRITE_FAULT) : FailWithErrno();
        done += static_cast<DWORD>(n);
        if (bytesWritten != nullptr) *bytesWritten = done;
    }
    StartWriteback(*f);
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    PosixFile* f = FileOf(file);
    if (f == nullptr) {
        FailWith(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    if (FaultPoint()) {
        FailWith(ERROR_READ_FAULT);
        return INVALID_SET_FILE_POINTER;
    }
    long long move =
        distanceHigh != nullptr
            ? static_cast<long long>(
                  (static_cast<unsigned long long>(static_cast<DWORD>(*distanceHigh)) << 32) |
                  static_cast<DWORD>(distance))
            : static_cast<long long>(distance);
    int whence =
        moveMethod == FILE_BEGIN ? SEEK_SET : (moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    off_t target = lseek(f->fd, 0, SEEK_CUR);
    if (whence == SEEK_SET) target = 0;
    if (whence == SEEK_END) {
        struct stat st;
        if (fstat(f->fd, &st) != 0) {
            FailWithErrno();
            return INVALID_SET_FILE_POINTER;
        }
        target = st.st_size;
    }
    long long position = static_cast<long long>(target) + move;
    if (position < 0 || (distanceHigh == nullptr && position > 0xFFFFFFFELL)) {
        FailWith(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(f->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        FailWithErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position >> 32);
    lastError = NO_ERROR;
    return static_cast<DWORD>(position);
}

BOOL FlushFileBuffers(HANDLE file) {
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_WRITE_FAULT);
    return fsync(f->fd) == 0 ? TRUE : FailWithErrno();
}

BOOL CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    if (static_cast<HandleObject*>(object)->kind != HandleObject::kFile) {
        return CloseProcessHandle(static_cast<HandleObject*>(object)) ? TRUE : FALSE;
    }
    PosixFile* f = FileOf(object);
    bool injected = FaultPoint();
    int rc = close(f->fd);  // the descriptor is released even when a failure is injected
    delete f;
    if (injected) return FailWith(ERROR_WRITE_FAULT);
    return rc == 0 ? TRUE : FailWithErrno();
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_READ_FAULT);
    struct stat st;
    if (fstat(f->fd, &st) != 0) return FailWithErrno();
    *information = BY_HANDLE_FILE_INFORMATION{};
    information->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    information->ftCreationTime = FileTimeFromTimespec(st.st_ctim);
    information->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    information->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    unsigned long long inode = static_cast<unsigned long long>(st.st_ino);
    information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
    information->nFileIndexLow = static_cast<DWORD>(inode);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_WRITE_FAULT);
    timespec times[2];
    times[0] = lastAccess != nullptr ? TimespecFromFileTime(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite != nullptr ? TimespecFromFileTime(*lastWrite) : timespec{0, UTIME_OMIT};
    return futimens(f->fd, times) == 0 ? TRUE : FailWithErrno();
}

BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string fromPath, toPath;
    if (!Mapped(existingName, fromPath) || !Mapped(newName, toPath)) return FALSE;
    Location from, to;
    if (!Locate(fromPath, from) || !Locate(toPath, to)) return FALSE;
    DWORD error = NO_ERROR;
    if (!MayRemoveName(from, error)) return FailWith(error);
    // MoveFileA never replaces: renameat2(RENAME_NOREPLACE) where the file system has it, else a
    // check and a rename, which fails on an existing name just the same.
    if (renameat2(from.folder.get(), from.leaf.c_str(), to.folder.get(), to.leaf.c_str(),
                  RENAME_NOREPLACE) == 0) {
        return TRUE;
    }
    if (errno != EINVAL && errno != ENOSYS) return FailWithErrno();
    struct stat st;
    if (fstatat(to.folder.get(), to.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return FailWith(ERROR_ALREADY_EXISTS);
    return renameat(from.folder.get(), from.leaf.c_str(), to.folder.get(), to.leaf.c_str()) == 0
               ? TRUE
               : FailWithErrno();
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(fileName, native)) return FALSE;
    Location where;
    if (!Locate(native, where)) return FALSE;
    DWORD error = NO_ERROR;
    if (!MayRemoveName(where, error)) return FailWith(error);
    return unlinkat(where.folder.get(), where.leaf.c_str(), 0) == 0 ? TRUE : FailWithErrno();
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string fromPath, toPath;
    if (!Mapped(existingName, fromPath) || !Mapped(newName, toPath)) return FALSE;
    Location to;
    if (!Locate(toPath, to)) return FALSE;
    Descriptor in(open(fromPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return FailWithErrno();
    struct stat st;
    if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (HeldByOthers(in.get(), F_RDLCK)) return FailWith(ERROR_SHARING_VIOLATION);
    std::string temporary = to.leaf + ".kestrane-tmp";
    unlinkat(to.folder.get(), temporary.c_str(), 0);
    if (!CopyContents(in.get(), to.folder.get(), temporary, st.st_mode & 0777))
        return FailWith(ERROR_WRITE_FAULT);
    DWORD error = NO_ERROR;
    int rc = -1;
    if (failIfExists) {
        rc = renameat2(to.folder.get(), temporary.c_str(), to.folder.get(), to.leaf.c_str(),
                       RENAME_NOREPLACE);
        error = rc == 0 ? NO_ERROR : ErrorFromErrno(errno);
    } else {
        struct stat old;
        bool exists = fstatat(to.folder.get(), to.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists || MayRemoveName(to, error)) {
            rc = renameat(to.folder.get(), temporary.c_str(), to.folder.get(), to.leaf.c_str());
            error = rc == 0 ? NO_ERROR : ErrorFromErrno(errno);
        }
    }
    if (rc != 0) {
        unlinkat(to.folder.get(), temporary.c_str(), 0);
        return FailWith(error);
    }
    return TRUE;
}

BOOL ReplaceFileA(LPCSTR replacedName, LPCSTR replacementName, LPCSTR backupName, DWORD flags,
                  LPVOID, LPVOID) {
    std::string replacedPath, replacementPath, backupPath;
    if (!Mapped(replacedName, replacedPath) || !Mapped(replacementName, replacementPath))
        return FALSE;
    if (backupName != nullptr && !Mapped(backupName, backupPath)) return FALSE;
    Location replaced, replacement, backup;
    if (!Locate(replacedPath, replaced) || !Locate(replacementPath, replacement) ||
        (backupName != nullptr && !Locate(backupPath, backup))) {
        return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
    }
    struct stat old;
    DWORD error = NO_ERROR;
    if (FaultPoint() ||
        fstatat(replaced.folder.get(), replaced.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
    }
    if (!MayRemoveName(replaced, error)) return FailWith(error);
    // The replacement is held with an exclusive lock through the swap, so no other process of
    // ours removes or rewrites it meanwhile.
    Descriptor fresh(openat(replacement.folder.get(), replacement.leaf.c_str(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fresh.get() < 0 || fstat(fresh.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    }
    if (!TakeShareLock(fresh.get(), F_WRLCK)) return FailWith(ERROR_SHARING_VIOLATION);
    // A link that is replaced becomes a file of our own; a file keeps its owner and mode.
    if (S_ISREG(old.st_mode)) TakeOwnershipAndMode(fresh.get(), old);
    // The replaced name holds a whole file at every instant: the backup is a second link to the old
    // contents, and the replacement takes the name in one atomic rename.
    if (backupName != nullptr && (FaultPoint() || !KeepAsBackup(replaced, backup))) {
        return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
    }
    if (FaultPoint() || renameat(replacement.folder.get(), replacement.leaf.c_str(),
                                 replaced.folder.get(), replaced.leaf.c_str()) != 0) {
        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    }
    if (flags & REPLACEFILE_WRITE_THROUGH) SyncFolder(replaced.folder.get());
    return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(path, native)) return FALSE;
    return chdir(native.c_str()) == 0 ? TRUE : FailWithErrno();
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    std::string native;
    if (!Mapped(fileName, native)) return INVALID_FILE_ATTRIBUTES;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) {
        FailWithErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(st.st_mode) && IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

DWORD GetFileType(HANDLE file) {
    if (FileOf(file) == nullptr) {
        FailWith(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return FILE_TYPE_DISK;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailable,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes) {
    std::string native = ".";
    if (directoryName != nullptr && !Mapped(directoryName, native)) return FALSE;
    struct statvfs vfs;
    if (statvfs(native.c_str(), &vfs) != 0) return FailWithErrno();
    if (freeBytesAvailable != nullptr)
        freeBytesAvailable->QuadPart = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    if (totalBytes != nullptr)
        totalBytes->QuadPart = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
    if (totalFreeBytes != nullptr)
        totalFreeBytes->QuadPart = static_cast<unsigned long long>(vfs.f_bfree) * vfs.f_frsize;
    return TRUE;
}

// Every call of this layer acts on a link itself, never on what it points to.
bool kestrane::IsDisguisedLink(const char*) {
    return false;
}
