#pragma once
// Reaching a name without following links: its folder opened component by component with
// O_NOFOLLOW from the working directory, and the last component left to the caller.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"

namespace kestrane::posix {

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

// Opens the folder of `native` and names its last component; false (with the last error set) for
// an empty, "." or ".." last component, or when a folder on the way is missing or a link.
bool Locate(const std::string& native, Location& where);

// The native path of a program's name; false (ERROR_PATH_NOT_FOUND) when it has none.
bool Mapped(LPCSTR name, std::string& native);

// A file without any write permission bit is read-only: not written, replaced or deleted.
inline bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kestrane::posix
