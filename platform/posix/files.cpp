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

#include "platform/links.h"
#include "platform/posix/backups.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/file_time.h"
#include "platform/posix/handle.h"
#include "platform/posix/last_error.h"
#include "platform/posix/no_follow.h"
#include "platform/posix/path_map.h"
#include "platform/posix/share_locks.h"
#include "platform/win32.h"

using kestrane::posix::CopyContents;
using kestrane::posix::Descriptor;
using kestrane::posix::ErrorFromErrno;
using kestrane::posix::FailWith;
using kestrane::posix::FailWithErrno;
using kestrane::posix::FaultPoint;
using kestrane::posix::FileTimeFromTimespec;
using kestrane::posix::FolderNamesChange;
using kestrane::posix::HandleObject;
using kestrane::posix::HeldByOthers;
using kestrane::posix::IsReadOnly;
using kestrane::posix::KeepAsBackup;
using kestrane::posix::Locate;
using kestrane::posix::Location;
using kestrane::posix::MapPath;
using kestrane::posix::Mapped;
using kestrane::posix::MayRemoveName;
using kestrane::posix::SameFile;
using kestrane::posix::ShareLockType;
using kestrane::posix::TakeOwnershipAndMode;
using kestrane::posix::TakeShareLock;
using kestrane::posix::TimespecFromFileTime;

namespace {

struct PosixFile : HandleObject {
    explicit PosixFile(int descriptor) : HandleObject(kFile), fd(descriptor) {}
    bool Close() override {
        bool injected = FaultPoint();
        int rc = close(fd);  // the descriptor is released even when a failure is injected
        fd = -1;
        if (injected) return FailWith(ERROR_WRITE_FAULT);
        return rc == 0 || FailWithErrno();
    }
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

PosixFile* FileOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<HandleObject*>(handle);
    return object->kind == HandleObject::kFile ? static_cast<PosixFile*>(object) : nullptr;
}

// An entry the program creates belongs to the owner and group of the folder it is created in, as
// the entries beside it do: run as root in another user's installation, it must not leave files
// that user's next run cannot replace.
void GiveFolderOwner(int folder, int entry) {
    if (geteuid() != 0) return;
    struct stat owner, made;
    if (fstat(folder, &owner) != 0 || fstat(entry, &made) != 0) return;
    if (made.st_uid != owner.st_uid || made.st_gid != owner.st_gid)
        (void)fchown(entry, owner.st_uid, owner.st_gid);
}

HANDLE OpenForWriting(const std::string& native, DWORD creationDisposition, DWORD shareMode,
                      bool reading) {
    Location where;
    if (!Locate(native, where)) return INVALID_HANDLE_VALUE;
    int flags = (reading ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (creationDisposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
        flags |= O_CREAT;
    FolderNamesChange change(where.folder.get());
    Descriptor fd(openat(where.folder.get(), where.leaf.c_str(), flags, 0666));
    if (fd.get() < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & O_CREAT) != 0) change.Added(where.leaf);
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
    if (creationDisposition == CREATE_NEW) GiveFolderOwner(where.folder.get(), fd.get());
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
    if (file != INVALID_HANDLE_VALUE) SetLastError(NO_ERROR);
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
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(position);
}

BOOL FlushFileBuffers(HANDLE file) {
    PosixFile* f = FileOf(file);
    if (f == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (FaultPoint()) return FailWith(ERROR_WRITE_FAULT);
    return fsync(f->fd) == 0 ? TRUE : FailWithErrno();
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

namespace {

// MoveFileA and MoveFileExA: the file's name moves in one rename, its folders reached without
// following links. Without `replace`, an existing new name fails the move; with it, the entry of
// that name (a file that may be removed, or a link, never what it points to) goes in the rename.
BOOL MoveName(LPCSTR existingName, LPCSTR newName, bool replace, bool writeThrough) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string fromPath, toPath;
    if (!Mapped(existingName, fromPath) || !Mapped(newName, toPath)) return FALSE;
    Location from, to;
    if (!Locate(fromPath, from) || !Locate(toPath, to)) return FALSE;
    DWORD error = NO_ERROR;
    if (!MayRemoveName(from, error)) return FailWith(error);
    const auto taken = [&to] {
        struct stat st;
        return fstatat(to.folder.get(), to.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (replace && taken() && !MayRemoveName(to, error)) return FailWith(error);
    FolderNamesChange leaving(from.folder.get()), arriving(to.folder.get());
    int renamed;
    if (replace) {
        renamed = renameat(from.folder.get(), from.leaf.c_str(), to.folder.get(), to.leaf.c_str());
    } else {
        // Never replacing: renameat2(RENAME_NOREPLACE) where the file system has it, else a check
        // and a rename, which fails on an existing name just the same.
        renamed = renameat2(from.folder.get(), from.leaf.c_str(), to.folder.get(), to.leaf.c_str(),
                            RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            if (taken()) return FailWith(ERROR_ALREADY_EXISTS);
            renamed =
                renameat(from.folder.get(), from.leaf.c_str(), to.folder.get(), to.leaf.c_str());
        }
    }
    if (renamed != 0) return FailWithErrno();
    leaving.Removed(from.leaf);
    arriving.Added(to.leaf);
    if (writeThrough) SyncFolder(to.folder.get());
    return TRUE;
}

}  // namespace

BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
    return MoveName(existingName, newName, false, false);
}

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    return MoveName(existingName, newName, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                    (flags & MOVEFILE_WRITE_THROUGH) != 0);
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(fileName, native)) return FALSE;
    Location where;
    if (!Locate(native, where)) return FALSE;
    DWORD error = NO_ERROR;
    if (!MayRemoveName(where, error)) return FailWith(error);
    FolderNamesChange change(where.folder.get());
    if (unlinkat(where.folder.get(), where.leaf.c_str(), 0) != 0) return FailWithErrno();
    change.Removed(where.leaf);
    return TRUE;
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
    FolderNamesChange change(to.folder.get());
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
    change.Added(to.leaf);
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
    if (backupName != nullptr) {
        FolderNamesChange change(backup.folder.get());
        if (FaultPoint() || !KeepAsBackup(replaced, backup))
            return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
        change.Added(backup.leaf);
    }
    FolderNamesChange leaving(replacement.folder.get()), arriving(replaced.folder.get());
    if (FaultPoint() || renameat(replacement.folder.get(), replacement.leaf.c_str(),
                                 replaced.folder.get(), replaced.leaf.c_str()) != 0) {
        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    }
    leaving.Removed(replacement.leaf);
    arriving.Added(replaced.leaf);
    if (flags & REPLACEFILE_WRITE_THROUGH) SyncFolder(replaced.folder.get());
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(pathName, native)) return FALSE;
    Location where;
    if (!Locate(native, where)) return FALSE;
    FolderNamesChange change(where.folder.get());
    if (mkdirat(where.folder.get(), where.leaf.c_str(), 0777) != 0) return FailWithErrno();
    change.Added(where.leaf);
    // Opened without following: should the new name have been swapped for a link meanwhile,
    // nothing is given away.
    Descriptor made(openat(where.folder.get(), where.leaf.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() >= 0) GiveFolderOwner(where.folder.get(), made.get());
    SetLastError(NO_ERROR);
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

kestrane::HeldFolders::~HeldFolders() = default;

// Every call reaches its folder without following links: holding is checking that the folders on
// the way are real folders now.
bool kestrane::HeldFolders::Hold(const char* name) {
    std::string native;
    Location where;
    return Mapped(name, native) && Locate(native, where);
}
