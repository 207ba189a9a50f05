#pragma once
// The files of one version of a product, as found in an installation folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "platform/publisher_io.h"
#include "platform/win32.h"
#include "digest/md5.h"

namespace kestrane {

// A version file's bytes, mapped when a use needs them and unmapped when the last use in flight
// ends: a product of many files in many versions holds only the mappings of the work in flight
// (the system limits how many a process may hold).
class FileContent {
  public:
    FileContent(std::filesystem::path path, std::uint64_t size, FILETIME lastWriteTime)
        : path_(std::move(path)), size_(size), lastWriteTime_(lastWriteTime) {}
    // The mapping, shared by the uses in flight; none when the file cannot be mapped any more or
    // is no longer what was found (its size or time changed).
    std::shared_ptr<const MappedFile> Map() const;
    std::uint64_t Size() const { return size_; }  // as found

  private:
    std::filesystem::path path_;
    std::uint64_t size_;
    FILETIME lastWriteTime_;
    mutable std::mutex mutex_;
    mutable std::weak_ptr<const MappedFile> mapped_;
};

struct VersionFile {
    std::string name;  // code page 932, '\' between folders, relative to the version's folder
    std::filesystem::path path;
    std::uint64_t size = 0;
    FILETIME lastWriteTime{0, 0};
    // What tells contents apart where a file has no content (plans made from digests alone, in
    // tests); patchbuild compares contents and keeps the digests apart (ContentDigests).
    Digest digest{};
    // The file's bytes, for comparing, digesting and encoding.
    std::shared_ptr<const FileContent> content;
};

// Whether two files hold the same bytes: compared through their mappings, or by their digests
// where a file has none (plans made from digests alone).
bool SameContent(const VersionFile& a, const VersionFile& b);

struct VersionTree {
    std::string label;  // code page 932
    std::filesystem::path root;
    // Keyed by FileNameKey: names that Windows finds as one file have one key, as in the updater.
    std::map<std::string, VersionFile> files;
};

// Finds every regular file below each root (one version per root, with its label), looking at the
// files of all versions on `threads` threads; no file is mapped or digested here. Errors (a link, a
// FIFO, device or socket, an unreadable file, a name that code page 932 cannot hold, that is over
// 255 bytes or that the updater refuses, a file of 4 GiB or more, two names that differ only in
// case) are appended to errors, in folder order whatever the number of threads.
std::vector<VersionTree> ScanVersions(const std::vector<std::filesystem::path>& roots,
                                      const std::vector<std::string>& labels, unsigned threads,
                                      std::vector<std::string>& errors);

}  // namespace kestrane
