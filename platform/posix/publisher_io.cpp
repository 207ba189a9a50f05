// patchbuild's system calls on POSIX: UTF-8 paths as they are, code page 932 through iconv.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/abnormal_end.h"
#include "platform/posix/file_time.h"
#include "platform/posix/text_codec.h"
#include "platform/publisher_io.h"

namespace kestrane {
namespace {

// Uses write rather than stdio because it runs inside a signal handler; a failed write there
// cannot be reported anywhere.
void WriteToStandardError(const char* text) {
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

// A mapped file cut short by another program (SIGBUS when a page past its new end is read), or a
// request to stop: the temporary files go, the reason is said, and the process ends with 1.
void EndAbnormally(int signal, siginfo_t* info, void*) {
    // Only a SIGBUS has a faulting address in si_addr to look up; stop signals pass no path.
    abnormal_end::SayWhy(WriteToStandardError, signal == SIGBUS,
                         signal == SIGBUS ? abnormal_end::MappedPathAt(info->si_addr) : nullptr);
    // Temporaries are unlinked here because _exit skips destructors and atexit handlers.
    abnormal_end::RemoveTemporaries(
        [](const void* path) { unlink(static_cast<const char*>(path)); });
    _exit(1);
}

void HandleAbnormalEnds() {
    // call_once installs the handlers a single time, however many mappings and temporaries ask,
    // from any thread.
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = EndAbnormally;
        // SA_SIGINFO is what hands the handler the siginfo_t with the faulting address.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGBUS, SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    });
}

}  // namespace

bool Utf8ToCp932Strict(std::string_view utf8, std::string& cp932) {
    return posix::Utf8ToCp932Strict(utf8, cp932);
}

std::string Cp932ToUtf8(std::string_view cp932) {
    return posix::Cp932ToUtf8(cp932);
}

EntryKind KindOf(const std::filesystem::path& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link is reported as a link whatever it points to; a
    // missing entry is kOther.
    if (lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

FILETIME LastWriteTimeOf(const std::filesystem::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FILETIME{0, 0};
    return posix::FileTimeFromTimespec(st.st_mtim);
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& content,
                   Links links) {
    const bool followLink = links == Links::kFollowed;
    // O_NONBLOCK keeps open from hanging on a FIFO, which the regular-file check then refuses.
    int fd = open(path.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The size is taken once from fstat: if the file shrinks during the read, a zero-byte read
    // fails it; if it grows, only the first st_size bytes are read.
    if (ok) content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = read(fd, content.data() + done, content.size() - done);
        // An interrupted read is retried; any other error or an early end fails the whole read.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    close(fd);
    return ok;
}

namespace {

class PosixMappedFile : public MappedFile {
  public:
    bool Map(const std::filesystem::path& path, bool mapBytes) {
        path_ = path.string();
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        struct stat st;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && !mapBytes) size_ = static_cast<std::size_t>(st.st_size);
        // An empty file is not mapped, since mmap refuses a zero length; the open still succeeds.
        if (ok && mapBytes && st.st_size > 0) {
            void* mapped =
                mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            ok = mapped != MAP_FAILED;
            if (ok) {
                data_ = static_cast<const unsigned char*>(mapped);
                size_ = static_cast<std::size_t>(st.st_size);
                // The range is registered only once it is mapped, so the SIGBUS handler looks up
                // live ranges only.
                Register();
            }
        }
        if (ok) lastWriteTime_ = posix::FileTimeFromTimespec(st.st_mtim);
        // The mapping keeps the file referenced, so the descriptor can close at once.
        close(fd);
        return ok;
    }
    ~PosixMappedFile() override {
        // Unregistering before munmap keeps a signal from naming a file whose bytes are gone.
        abnormal_end::UnregisterMapping(slot_);
        if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    }

  private:
    // Where a SIGBUS in these bytes finds the file's name.
    void Register() {
        HandleAbnormalEnds();
        slot_ = abnormal_end::RegisterMapping(data_, size_, path_.c_str());
    }

    std::string path_;
    abnormal_end::MappingSlot* slot_ = nullptr;
};

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::filesystem::path& path, Use use) {
    const bool mapBytes = use == Use::kMapBytes;
    auto file = std::make_unique<PosixMappedFile>();
    if (!file->Map(path, mapBytes)) return nullptr;
    return file;
}

HANDLE OpenPathForReading(const std::filesystem::path& path) {
    std::string name;
    // CreateFileA takes code page 932 names, so a path that code page cannot hold is refused.
    if (!posix::Utf8ToCp932Strict(path.string(), name)) return INVALID_HANDLE_VALUE;
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

unsigned PermissionsOf(const std::filesystem::path& path) {
    struct stat st;
    // 07777 keeps the setuid, setgid and sticky bits too; an unreadable mode gives 0755.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
}

std::vector<std::string> StartPublisherProgram(int argc, char** argv) {
    // Arguments stay as the system gave them, in UTF-8, with no code page conversion.
    return std::vector<std::string>(argv, argv + argc);
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::size_t StandardErrorColumns() {
    struct winsize size {};
    // Gives 0 when standard error is not a terminal or its width is unknown.
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

namespace {

class PosixAtomicFile : public AtomicFile {
  public:
    explicit PosixAtomicFile(const std::filesystem::path& target) : target_(target) {
        std::filesystem::path folder = target_.parent_path();
        // The temporary sits beside the target so the rename stays on one file system: "out/a.bin"
        // gives "out/.a.bin.XXXXXX".
        temporary_ = ((folder.empty() ? std::filesystem::path(".") : folder) /
                      ("." + target_.filename().string() + ".XXXXXX"))
                         .string();
        // A stop that came between the file's creation and its registration would leave it
        // behind: stops wait until it is registered (patchbuild has one thread here). A name is
        // registered only once it is ours: a name mkstemp tried may be another program's file.
        HandleAbnormalEnds();
        sigset_t stops, previous;
        sigemptyset(&stops);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
        pthread_sigmask(SIG_BLOCK, &stops, &previous);
        fd_ = mkstemp(temporary_.data());
        if (fd_ >= 0) slot_ = abnormal_end::RegisterTemporary(temporary_.c_str());
        // Restoring the mask lets a stop that arrived meanwhile run now, when the file is already
        // registered.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~PosixAtomicFile() override {
        if (fd_ >= 0) {
            close(fd_);
            // Only an uncommitted file is removed here; Commit leaves fd_ at -1.
            unlink(temporary_.c_str());
        }
        abnormal_end::UnregisterTemporary(slot_);
    }
    bool ok() const { return fd_ >= 0; }
    bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        // pwrite may write less than asked, so the loop resumes at the new offset.
        while (fd_ >= 0 && size > 0) {
            ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes is taken as a full disk.
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return fd_ >= 0;
    }
    bool Commit(unsigned mode) override {
        if (fd_ < 0) return false;
        // The mode and fsync come before the rename, so the target never appears with mkstemp's
        // 0600 mode or with data not yet on disk.
        bool ok = fchmod(fd_, mode) == 0 && fsync(fd_) == 0;
        if (!ok) error_ = errno;
        // A failed close counts only when nothing failed earlier, so error_ keeps the first cause.
        if (close(fd_) != 0 && ok) {
            error_ = errno;
            ok = false;
        }
        fd_ = -1;
        // rename replaces the target in one step, so readers see either the old file or the new
        // one.
        if (ok && rename(temporary_.c_str(), target_.c_str()) != 0) {
            error_ = errno;
            ok = false;
        }
        // On any failure the temporary is removed here, since the destructor skips it once fd_ is
        // -1.
        if (!ok) unlink(temporary_.c_str());
        return ok;
    }
    std::string Error() const override {
        if (error_ == 0) return "";
        if (error_ == ENOSPC || error_ == EDQUOT) return "the disk is full";
        return std::strerror(error_);
    }

  private:
    std::filesystem::path target_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
    std::atomic<const void*>* slot_ = nullptr;  // removed by a signal that ends the process
};

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::Create(const std::filesystem::path& target) {
    auto file = std::make_unique<PosixAtomicFile>(target);
    // If mkstemp failed, nullptr is returned and no temporary was created or registered.
    if (!file->ok()) return nullptr;
    return file;
}

}  // namespace kestrane
