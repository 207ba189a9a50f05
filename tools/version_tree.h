#pragma once
// The files of one version of a product, as found in an installation folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "platform/publisher_io.h"
#include "platform/win32.h"
#include "updater/md5.h"

namespace kestrane {

struct VersionFile {
    std::string name;  // code page 932, '\' between folders, relative to the version's folder
    std::filesystem::path path;
    std::uint64_t size = 0;
    FILETIME lastWriteTime{0, 0};
    Digest digest{};
    // The bytes digested, mapped for the encoder; the same mapping serves every step.
    std::shared_ptr<const MappedFile> content;
};

struct VersionTree {
    std::string label;  // code page 932
    std::filesystem::path root;
    // Keyed by the name with ASCII letters folded, as the updater matches names.
    std::map<std::string, VersionFile> files;
};

// Reads every regular file below each root (one version per root, with its label), mapping and
// digesting the files of all versions on `threads` threads. Errors (a link, a FIFO, device or
// socket, an unreadable file, a name that code page 932 cannot hold, that is over 255 bytes or that
// the updater refuses, a file of 4 GiB or more, two names that differ only in case) are appended
// to errors, in folder order whatever the number of threads.
std::vector<VersionTree> ScanVersions(const std::vector<std::filesystem::path>& roots,
                                      const std::vector<std::string>& labels, unsigned threads,
                                      std::vector<std::string>& errors);

}  // namespace kestrane
