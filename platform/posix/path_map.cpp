#include "platform/posix/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/text_codec.h"

namespace kestrane::posix {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder that stands for drive letter `letter`, without a trailing '/'.
bool DriveRoot(char letter, std::string& root) {
    letter = FoldAsciiLetter(letter);
    std::string prefix = WinePrefixFolder();
    if (!prefix.empty()) {
        std::string link = prefix + "/dosdevices/" + letter + ":";
        if (Exists(link)) {
            root = link;
            return true;
        }
    }
    if (letter == 'z') {
        root.clear();
        return true;
    }
    return false;
}

// The names of a folder by their ASCII-folded spelling, as of the folder's modification time. A
// name that does not exist as spelled is looked up here: reading the whole folder for each such
// name made a run that creates or replaces many files in one folder take time in the square of
// their number. A file system keeps a folder's time to a few milliseconds: a name another program
// makes within the same tick as one of ours is found only once the folder's time moves again, the
// same race a lookup and the creation after it always had.
struct FolderIndex {
    timespec modified{};
    // folded -> the names as they are (two spellings of one folded name can both exist here)
    std::unordered_map<std::string, std::vector<std::string>> byFolded;
};

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Every folder indexed, by device and inode; several threads look names up at once.
std::mutex indexMutex;
std::map<std::pair<dev_t, ino_t>, FolderIndex>& Indexes() {
    static std::map<std::pair<dev_t, ino_t>, FolderIndex> indexes;
    return indexes;
}

bool ReadFolder(const std::string& folder, const struct stat& st, FolderIndex& index) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    CountFolderRead();
    index.modified = st.st_mtim;
    index.byFolded.clear();
    while (dirent* entry = readdir(dir))
        index.byFolded[FoldAsciiCase(entry->d_name)].push_back(entry->d_name);
    closedir(dir);
    return true;
}

// Finds the entry of folder whose name equals component ignoring ASCII case.
bool FindIgnoringCase(const std::string& folder, const std::string& component, std::string& found) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(indexMutex);
    FolderIndex& index = Indexes()[{st.st_dev, st.st_ino}];
    if (!SameTime(index.modified, st.st_mtim) || index.byFolded.empty()) {
        if (!ReadFolder(folder, st, index)) {
            Indexes().erase({st.st_dev, st.st_ino});
            return false;
        }
    }
    auto entry = index.byFolded.find(FoldAsciiCase(component));
    if (entry == index.byFolded.end()) return false;
    found = entry->second.front();
    return true;
}

}  // namespace

FolderNamesChange::FolderNamesChange(int folder) : folder_(folder) {
    struct stat st;
    if (fstat(folder, &st) != 0) return;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    std::lock_guard<std::mutex> lock(indexMutex);
    auto index = Indexes().find({device_, inode_});
    current_ = index != Indexes().end() && SameTime(index->second.modified, st.st_mtim);
}

FolderNamesChange::~FolderNamesChange() {
    if (!current_) return;
    struct stat st;
    std::lock_guard<std::mutex> lock(indexMutex);
    auto index = Indexes().find({device_, inode_});
    if (index == Indexes().end()) return;
    // The index holds this change's names; it stands for the folder as the change left it.
    if (fstat(folder_, &st) == 0) {
        index->second.modified = st.st_mtim;
    } else {
        Indexes().erase(index);
    }
}

void FolderNamesChange::Added(const std::string& leaf) {
    if (!current_) return;
    std::lock_guard<std::mutex> lock(indexMutex);
    auto index = Indexes().find({device_, inode_});
    if (index == Indexes().end()) return;
    std::vector<std::string>& names = index->second.byFolded[FoldAsciiCase(leaf)];
    if (std::find(names.begin(), names.end(), leaf) == names.end()) names.push_back(leaf);
}

void FolderNamesChange::Removed(const std::string& leaf) {
    if (!current_) return;
    std::lock_guard<std::mutex> lock(indexMutex);
    auto index = Indexes().find({device_, inode_});
    if (index == Indexes().end()) return;
    auto entry = index->second.byFolded.find(FoldAsciiCase(leaf));
    if (entry == index->second.byFolded.end()) return;
    std::erase(entry->second, leaf);
    if (entry->second.empty()) index->second.byFolded.erase(entry);
}

bool StartsWithDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string WinePrefixFolder() {
    if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine != '\0') {
        return wine;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.wine";
    }
    return "";
}

bool MapPath(const char* cp932Path, std::string& nativePath) {
    std::string utf8;
    return Cp932ToUtf8Strict(cp932Path, utf8) && MapUtf8Path(std::move(utf8), nativePath);
}

bool MapUtf8Path(std::string utf8, std::string& nativePath) {
    for (char& c : utf8) {
        if (c == '\\') c = '/';
    }
    std::string base;  // folder the remaining path is relative to; "" means the root for absolute
    std::string rest = utf8;
    bool absolute = false;
    if (StartsWithDriveLetter(rest)) {
        if (!DriveRoot(rest[0], base)) return false;
        rest.erase(0, 2);
        absolute = true;
    } else if (!rest.empty() && rest[0] == '/') {
        absolute = true;
    }
    std::string whole = absolute ? base + "/" + rest : rest;
    if (rest.empty() || Exists(whole)) {
        nativePath = whole;
        return true;
    }
    // Walk the components, correcting the case of those that do not exist as spelled.
    std::string current = base;  // "" is the root (absolute) or the working directory (relative)
    bool parentExists = true;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string component = rest.substr(start, slash - start);
        start = slash + 1;
        if (component.empty()) continue;
        std::string joined = (current.empty() && !absolute) ? component : current + "/" + component;
        if (parentExists && component != "." && component != ".." && !Exists(joined)) {
            std::string folder = current.empty() ? (absolute ? "/" : ".") : current;
            std::string found;
            if (FindIgnoringCase(folder, component, found)) {
                joined = (current.empty() && !absolute) ? found : current + "/" + found;
            } else {
                parentExists = false;
            }
        }
        current = joined;
    }
    if (!rest.empty() && rest.back() == '/') current += "/";
    nativePath = current.empty() ? (absolute ? "/" : ".") : current;
    return true;
}

}  // namespace kestrane::posix
