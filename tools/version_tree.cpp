#include "tools/version_tree.h"

#include "platform/publisher_io.h"
#include "updater/patch_archive.h"

namespace kestrane {
namespace fs = std::filesystem;

namespace {

// Every regular file below folder, depth first. Links are neither followed nor shipped: a link to
// a file outside the folder (a private key) would put that file in the archive, and the updater
// cannot make links.
void CollectFiles(const fs::path& folder, std::vector<fs::path>& files,
                  std::vector<std::string>& errors) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) {
        errors.push_back("'" + Utf8OfPath(folder) + "' cannot be read: " + ec.message());
        return;
    }
    for (const fs::path& path : entries) {
        switch (KindOf(path)) {
            case EntryKind::kFile:
                files.push_back(path);
                break;
            case EntryKind::kFolder:
                CollectFiles(path, files, errors);
                break;
            case EntryKind::kLink:
                errors.push_back("'" + Utf8OfPath(path) +
                                 "' is a link: patchbuild never follows links; put the file "
                                 "itself in the folder");
                break;
            case EntryKind::kOther:
                errors.push_back("'" + Utf8OfPath(path) +
                                 "' is not a regular file (a FIFO, a device or a socket)");
                break;
        }
    }
}

// The name the updater will know the file by: code page 932, '\' between folders.
bool NameInVersion(const fs::path& path, const fs::path& root, std::string& name,
                   std::vector<std::string>& errors) {
    std::error_code ec;
    const std::string relative = Utf8OfPath(fs::relative(path, root, ec), true);
    if (relative.find('\\') != std::string::npos) {
        errors.push_back("'" + Utf8OfPath(path) +
                         "': a backslash in a name would separate folders on Windows");
        return false;
    }
    if (!Utf8ToCp932Strict(relative, name)) {
        errors.push_back("'" + Utf8OfPath(path) + "': the name cannot be written in code page 932");
        return false;
    }
    // The separators were '/' in UTF-8, so no '\' written here is the trail byte of a character.
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    if (name.size() > 255) {
        errors.push_back("'" + Utf8OfPath(path) + "': the name is longer than 255 bytes");
        return false;
    }
    if (!IsNameInsideFolder(name.c_str()) || NamesScratchFile(name.c_str())) {
        errors.push_back("'" + Utf8OfPath(path) +
                         "': the updater refuses this name (a Windows device name such as AUX or "
                         "COM1, or its own scratch file _a_._b_)");
        return false;
    }
    return true;
}

}  // namespace

VersionTree ScanVersion(const fs::path& root, const std::string& label,
                        std::vector<std::string>& errors) {
    VersionTree tree;
    tree.label = label;
    tree.root = root;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        errors.push_back("'" + Utf8OfPath(root) + "' is not a folder");
        return tree;
    }
    std::vector<fs::path> paths;
    CollectFiles(root, paths, errors);
    for (const fs::path& path : paths) {
        VersionFile file;
        if (!NameInVersion(path, root, file.name, errors)) continue;
        file.path = path;
        file.size = fs::file_size(path, ec);
        if (file.size > 0xFFFFFFFFull) {
            errors.push_back("'" + Utf8OfPath(path) +
                             "': files of 4 GiB or more cannot be updated");
            continue;
        }
        Bytes content;
        if (ec || !ReadWholeFile(path, content)) {
            errors.push_back("'" + Utf8OfPath(path) + "' cannot be read");
            continue;
        }
        file.digest = Md5Of(content);
        file.lastWriteTime = LastWriteTimeOf(path);
        auto [entry, added] = tree.files.emplace(FoldAsciiCase(file.name), file);
        if (!added) {
            errors.push_back("'" + Utf8OfPath(entry->second.path) + "' and '" + Utf8OfPath(path) +
                             "' differ only in case, which Windows does not tell apart");
        }
    }
    return tree;
}

}  // namespace kestrane
