#include "tools/version_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_time.h"
#include "platform/posix/text_codec.h"

namespace kestrane {
namespace fs = std::filesystem;

FILETIME FileTimeOf(const fs::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FILETIME{0, 0};
    return posix::FileTimeFromTimespec(st.st_mtim);
}

bool ReadWholeFile(const fs::path& path, Bytes& content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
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
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path& path = it->path();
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
