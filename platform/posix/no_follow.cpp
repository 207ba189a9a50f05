/*
 * Splits a native path into an opened folder and a last component. A relative path's folder is
 * reached one component at a time so that no link on the way is followed. Program names are mapped
 * to native paths with a fixed error when they have none, and failures are reported through the
 * layer's last error.
 */
#include "platform/posix/no_follow.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/last_error.h"
#include "platform/posix/path_map.h"

namespace kestrane::posix {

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
    // An absolute path opens its parent in one call, links included; "/x" has an empty parent and
    // opens "/".
    if (!path.empty() && path[0] == '/') {
        where.folder.Reset(
            open(parent.empty() ? "/" : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (where.folder.get() < 0) return FailWithErrno();
        return true;
    }
    where.folder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (where.folder.get() < 0) return FailWithErrno();
    // Empty and "." components, as in "a//./b", are skipped. Each Reset closes the folder before
    // it, so only the deepest folder reached stays open.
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

bool Mapped(LPCSTR name, std::string& native) {
    if (name == nullptr || !MapPath(name, native)) {
        FailWith(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace kestrane::posix
