// Files over POSIX with the Win32 semantics the programs rely on. Sharing modes are accepted but
// not enforced: POSIX has no mandatory locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/fault_injection.h"
#include "platform/posix/file_time.h"
#include "platform/posix/handle.h"
#include "platform/posix/path_map.h"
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
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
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

bool IsDirectory(const std::string& native) {
    struct stat st;
    return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the contents and modification time of one open file into a new file; used where a hard
// link cannot be made.
bool CopyContents(int from, const std::string& to, mode_t mode) {
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
    if (!ok) unlink(to.c_str());
    return ok;
}

// Makes `backup` a second name of `existing`'s current contents, replacing any file of that name.
// A hard link needs no copy; where the file system has none, the contents are copied.
bool KeepAsBackup(const std::string& existing, const std::string& backup) {
    if (link(existing.c_str(), backup.c_str()) == 0) return true;
    const bool linksWork = errno == EEXIST;
    // The backup name is taken, or links are not to be had: build the backup under a temporary
    // name and rename it over the old one, so that no instant leaves neither.
    std::string temporary = backup + ".kestrane-tmp";
    unlink(temporary.c_str());
    if (!linksWork || link(existing.c_str(), temporary.c_str()) != 0) {
        int from = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
        if (from < 0) return false;
        struct stat st;
        bool copied = fstat(from, &st) == 0 && CopyContents(from, temporary, st.st_mode & 07777);
        close(from);
        if (!copied) return false;
    }
    if (rename(temporary.c_str(), backup.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void SyncFolderOf(const std::string& native) {
    std::string::size_type slash = native.rfind('/');
    std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition, DWORD /*flags*/,
                   HANDLE /*templateFile*/) {
    if (FaultPoint()) {
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string native;
    if (!Mapped(fileName, native)) return INVALID_HANDLE_VALUE;
    int flags = O_CLOEXEC;
    bool reading = (desiredAccess & GENERIC_READ) != 0;
    bool writing = (desiredAccess & GENERIC_WRITE) != 0;
    flags |= reading && writing ? O_RDWR : (writing ? O_WRONLY : O_RDONLY);
    switch (creationDisposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case OPEN_EXISTING:
            break;
        default:
            FailWith(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    if (IsDirectory(native)) {
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(native.c_str(), flags, 0666);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    lastError = NO_ERROR;
    return new PosixFile(fd);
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
    std::string from, to;
    if (!Mapped(existingName, from) || !Mapped(newName, to)) return FALSE;
    // MoveFileA never replaces: renameat2(RENAME_NOREPLACE) where the file system has it, else a
    // hard link and an unlink, which fails on an existing name just the same.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno != EINVAL && errno != ENOSYS) return FailWithErrno();
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return FailWith(ERROR_ALREADY_EXISTS);
    return rename(from.c_str(), to.c_str()) == 0 ? TRUE : FailWithErrno();
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(fileName, native)) return FALSE;
    if (IsDirectory(native)) return FailWith(ERROR_ACCESS_DENIED);
    return unlink(native.c_str()) == 0 ? TRUE : FailWithErrno();
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string from, to;
    if (!Mapped(existingName, from) || !Mapped(newName, to)) return FALSE;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FailWithErrno();
    struct stat st;
    bool ok = fstat(in, &st) == 0 && !S_ISDIR(st.st_mode);
    std::string temporary = to + ".kestrane-tmp";
    unlink(temporary.c_str());
    ok = ok && CopyContents(in, temporary, st.st_mode & 07777);
    close(in);
    if (!ok) return FailWith(ERROR_WRITE_FAULT);
    int rc = failIfExists
                 ? renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                 : rename(temporary.c_str(), to.c_str());
    if (rc != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return FailWith(ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL ReplaceFileA(LPCSTR replacedName, LPCSTR replacementName, LPCSTR backupName, DWORD flags,
                  LPVOID, LPVOID) {
    std::string replaced, replacement, backup;
    if (!Mapped(replacedName, replaced) || !Mapped(replacementName, replacement)) return FALSE;
    if (backupName != nullptr && !Mapped(backupName, backup)) return FALSE;
    struct stat old;
    if (FaultPoint() || stat(replaced.c_str(), &old) != 0) {
        return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
    }
    // The replaced name holds a whole file at every instant: the backup is a second link to the old
    // contents, and the replacement takes the name in one atomic rename.
    if (!backup.empty() && (FaultPoint() || !KeepAsBackup(replaced, backup))) {
        return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
    }
    chmod(replacement.c_str(), old.st_mode & 07777);
    if (FaultPoint() || rename(replacement.c_str(), replaced.c_str()) != 0) {
        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    }
    if (flags & REPLACEFILE_WRITE_THROUGH) SyncFolderOf(replaced);
    return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (FaultPoint()) return FailWith(ERROR_ACCESS_DENIED);
    std::string native;
    if (!Mapped(path, native)) return FALSE;
    return chdir(native.c_str()) == 0 ? TRUE : FailWithErrno();
}
