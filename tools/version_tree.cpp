#include "tools/version_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_time.h"
#include "platform/posix/text_codec.h"
#include "updater/patch_archive.h"

namespace kestrane {
namespace fs = std::filesystem;

FILETIME FileTimeOf(const fs::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FILETIME{0, 0};
    return posix::FileTimeFromTimespec(st.st_mtim);
}

bool ReadWholeFile(const fs::path& path, Bytes& content, bool followLink) {
    // Never blocking on or reading without end from a FIFO or a device.
    int fd = open(path.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    close(fd);
    return ok;
}

VersionTree ScanVersion(const fs::path& root, const std::string& label,
                        std::vector<std::string>& errors) {
    VersionTree tree;
    tree.label = label;
    tree.root = root;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        errors.push_back("'" + root.string() + "' is not a folder");
        return tree;
    }
    // Links are neither followed nor shipped: a link to a file outside the folder (a private key)
    // would put that file in the archive, and the updater cannot make links.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            errors.push_back("'" + path.string() +
                             "' is a link: patchbuild never follows links; put the file itself in "
                             "the folder");
            continue;
        }
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            errors.push_back("'" + path.string() +
                             "' is not a regular file (a FIFO, a device or a socket)");
            continue;
        }
        std::string relative = fs::relative(path, root, ec).generic_string();
        std::string name;
        if (relative.find('\\') != std::string::npos) {
            errors.push_back("'" + path.string() +
                             "': a backslash in a name would separate folders on Windows");
            continue;
        }
        if (!posix::Utf8ToCp932Strict(relative, name)) {
            errors.push_back("'" + path.string() +
                             "': the name cannot be written in code page 932");
            continue;
        }
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        // The separators were '/' in UTF-8, so no '\' just written is the trail byte of a
        // character.
        if (name.size() > 255) {
            errors.push_back("'" + path.string() + "': the name is longer than 255 bytes");
            continue;
        }
        if (!IsNameInsideFolder(name.c_str()) || NamesScratchFile(name.c_str())) {
            errors.push_back("'" + path.string() +
                             "': the updater refuses this name (a Windows device name such as "
                             "AUX or COM1, or its own scratch file _a_._b_)");
            continue;
        }
        VersionFile file;
        file.name = name;
        file.path = path;
        file.size = it->file_size(ec);
        if (file.size > 0xFFFFFFFFull) {
            errors.push_back("'" + path.string() + "': files of 4 GiB or more cannot be updated");
            continue;
        }
        Bytes content;
        if (!ReadWholeFile(path, content)) {
            errors.push_back("'" + path.string() + "' cannot be read");
            continue;
        }
        file.digest = Md5Of(content);
        file.lastWriteTime = FileTimeOf(path);
        auto [entry, added] = tree.files.emplace(FoldAsciiCase(name), file);
        if (!added) {
            errors.push_back("'" + entry->second.path.string() + "' and '" + path.string() +
                             "' differ only in case, which Windows does not tell apart");
        }
    }
    if (ec) errors.push_back("'" + root.string() + "' cannot be read: " + ec.message());
    return tree;
}

}  // namespace kestrane
