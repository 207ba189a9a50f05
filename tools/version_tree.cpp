#include "tools/version_tree.h"

#include <cstring>

#include "platform/publisher_io.h"
#include "tools/parallel_for.h"
#include "format/read/archive_reader.h"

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
    if (!WindowsCanHoldName(name.c_str())) {
        errors.push_back("'" + Utf8OfPath(path) +
                         "': Windows cannot hold this name (a name ending in a dot or a blank, or "
                         "holding ? * < > | \" : or a control character)");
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

std::shared_ptr<const MappedFile> FileContent::Map() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto mapped = mapped_.lock()) return mapped;
    std::shared_ptr<const MappedFile> mapped = MappedFile::Open(path_);
    if (mapped == nullptr || mapped->size() != size_ ||
        mapped->lastWriteTime().dwLowDateTime != lastWriteTime_.dwLowDateTime ||
        mapped->lastWriteTime().dwHighDateTime != lastWriteTime_.dwHighDateTime) {
        return nullptr;
    }
    mapped_ = mapped;
    return mapped;
}

bool SameContent(const VersionFile& a, const VersionFile& b) {
    if (a.content == nullptr || b.content == nullptr) return a.digest == b.digest;
    if (a.content == b.content) return true;
    if (a.size != b.size) return false;
    // A file that cannot be mapped any more counts as different: the step from or to it then
    // fails, naming it.
    const auto mappedA = a.content->Map(), mappedB = b.content->Map();
    return mappedA != nullptr && mappedB != nullptr &&
           (a.size == 0 || std::memcmp(mappedA->data(), mappedB->data(), a.size) == 0);
}

std::vector<VersionTree> ScanVersions(const std::vector<fs::path>& roots,
                                      const std::vector<std::string>& labels, unsigned threads,
                                      std::vector<std::string>& errors) {
    // Each file found, with what its reading says; errors are kept in the order of finding.
    struct Found {
        std::size_t version;
        VersionFile file;
        std::string error;  // empty: a file to map
    };
    std::vector<Found> found;
    std::vector<VersionTree> trees(roots.size());
    for (std::size_t v = 0; v < roots.size(); ++v) {
        trees[v].label = labels[v];
        trees[v].root = roots[v];
        std::error_code ec;
        if (!fs::is_directory(roots[v], ec)) {
            found.push_back({v, {}, "'" + Utf8OfPath(roots[v]) + "' is not a folder"});
            continue;
        }
        std::vector<std::string> walkErrors;
        std::vector<fs::path> paths;
        CollectFiles(roots[v], paths, walkErrors);
        for (std::string& e : walkErrors) found.push_back({v, {}, std::move(e)});
        for (const fs::path& path : paths) {
            std::vector<std::string> nameErrors;
            Found entry{v, {}, {}};
            if (!NameInVersion(path, roots[v], entry.file.name, nameErrors)) {
                entry.error = nameErrors.front();
            } else {
                entry.file.path = path;
            }
            found.push_back(std::move(entry));
        }
    }
    // Every file of every version looked at on its own (size and time); its bytes are mapped
    // when a use needs them.
    ParallelFor(found.size(), threads, [&](std::size_t i) {
        Found& entry = found[i];
        if (!entry.error.empty()) return;
        auto mapped = MappedFile::Open(entry.file.path, MappedFile::Use::kLookOnly);
        if (mapped == nullptr) {
            entry.error = "'" + Utf8OfPath(entry.file.path) + "' cannot be read";
            return;
        }
        if (mapped->size() > kFormatLimit) {
            entry.error =
                "'" + Utf8OfPath(entry.file.path) + "': files of 4 GiB or more cannot be updated";
            return;
        }
        entry.file.size = mapped->size();
        entry.file.lastWriteTime = mapped->lastWriteTime();
        entry.file.content = std::make_shared<const FileContent>(entry.file.path, entry.file.size,
                                                                 entry.file.lastWriteTime);
    });
    for (Found& entry : found) {
        if (!entry.error.empty()) {
            errors.push_back(std::move(entry.error));
            continue;
        }
        auto [existing, added] =
            trees[entry.version].files.emplace(FileNameKey(entry.file.name.c_str()), entry.file);
        if (!added) {
            errors.push_back("'" + Utf8OfPath(existing->second.path) + "' and '" +
                             Utf8OfPath(entry.file.path) +
                             "' are one file to Windows, which ignores the case of letters");
        }
    }
    return trees;
}

}  // namespace kestrane
