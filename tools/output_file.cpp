/*
 * A byte sink that writes to a hidden temporary file beside the target and renames it over the
 * target only at Commit. Writes go by absolute offset, so appends and later patches within the
 * bytes already written can be mixed.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrane {

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    // The temporary file sits in the target's own folder, so the final rename stays on one file
    // system.
    temporary_ = ((folder.empty() ? std::filesystem::path(".") : folder) /
                  ("." + target_.filename().string() + ".XXXXXX"))
                     .string();
    fd_ = mkstemp(temporary_.data());
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
        // When Commit has not run, the partial file is removed.
        unlink(temporary_.c_str());
    }
}

static bool WriteFully(int fd, const unsigned char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is taken as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool OutputFile::Append(const unsigned char* data, std::size_t size) {
    if (fd_ < 0 || !WriteFully(fd_, data, size, static_cast<off_t>(size_))) return false;
    size_ += size;
    return true;
}

bool OutputFile::WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    // Only bytes already appended can be overwritten; this call never grows the file.
    return fd_ >= 0 && offset + size <= size_ &&
           WriteFully(fd_, data, size, static_cast<off_t>(offset));
}

bool OutputFile::Commit(unsigned mode) {
    if (fd_ < 0) return false;
    // fsync runs before the rename, so the target name only ever points at complete data; close
    // runs even when that step failed.
    bool ok = fchmod(fd_, mode) == 0 && fsync(fd_) == 0;
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && rename(temporary_.c_str(), target_.c_str()) == 0) return true;
    unlink(temporary_.c_str());
    return false;
}

}  // namespace kestrane
