#pragma once
// What patchbuild needs of the system beyond the programs' Win32 subset: paths in the system's own
// form (UTF-8 strings inside patchbuild), text in code page 932, file times, kinds of folder
// entries, whole files read and written. One implementation per system: platform/posix/ and
// platform/windows/.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace kestrane {

// The path that a UTF-8 string names, and the UTF-8 string of a path (for messages and names);
// generic uses '/' between folders on every system.
inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8OfPath(const std::filesystem::path& path, bool generic = false) {
    const std::u8string text = generic ? path.generic_u8string() : path.u8string();
    return std::string(text.begin(), text.end());
}

// Text between UTF-8 and code page 932. The strict form fails on text that the other cannot
// represent; the other shows such bytes as U+FFFD.
bool Utf8ToCp932Strict(std::string_view utf8, std::string& cp932);
std::string Cp932ToUtf8(std::string_view cp932);

enum class EntryKind { kFile, kFolder, kLink, kOther };
// What the name itself is, links not followed: a symbolic link or any other reparse point is a
// link; a FIFO, a device or a socket is other.
EntryKind KindOf(const std::filesystem::path& path);

// The last-write time as a FILETIME, as the system records it; {0, 0} when it cannot be had.
FILETIME LastWriteTimeOf(const std::filesystem::path& path);

// Reads a whole regular file, not through a link unless it is a path the user named; false when
// it cannot be read completely. Never blocks on a FIFO or a device.
enum class Links { kRefused, kFollowed };
bool ReadWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& content,
                   Links links = Links::kRefused);

// A regular file mapped read-only, not through a link: its bytes come from the file as they are
// used, so a large version costs address space, not private memory. The system's handles are
// closed once it is mapped.
class MappedFile {
  public:
    // None when the name is a link, not a regular file, or cannot be opened or mapped. With
    // kLookOnly the file is only looked at: size and time, no bytes (data() is null).
    enum class Use { kMapBytes, kLookOnly };
    static std::unique_ptr<MappedFile> Open(const std::filesystem::path& path,
                                            Use use = Use::kMapBytes);
    virtual ~MappedFile() = default;
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The last-write time when it was opened.
    FILETIME lastWriteTime() const { return lastWriteTime_; }

  protected:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    FILETIME lastWriteTime_{0, 0};
};

// Opens a regular file for the engine's readers (the archive locator and loader).
HANDLE OpenPathForReading(const std::filesystem::path& path);

// The permission bits a copy of the file should get; 0755 where the system has none.
unsigned PermissionsOf(const std::filesystem::path& path);

// The program's arguments in UTF-8 (on Windows read as UTF-16, so that any name arrives; the
// console is then also made to show UTF-8 text).
std::vector<std::string> StartPublisherProgram(int argc, char** argv);

// True when standard error is a terminal (progress lines are shown there only).
bool StandardErrorIsTerminal();
// The width of the terminal or console that standard error shows on, in columns; 0 when it cannot
// be asked.
std::size_t StandardErrorColumns();

// A file written under a temporary name beside its target and renamed into place only when it is
// complete, so that a failed run leaves no partial file behind.
class AtomicFile {
  public:
    static std::unique_ptr<AtomicFile> Create(const std::filesystem::path& target);
    virtual ~AtomicFile() = default;  // removes the temporary file unless committed
    virtual bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) = 0;
    // Flushes the file to disk, gives it `mode` (where the system has modes) and renames it.
    virtual bool Commit(unsigned mode) = 0;
    // Why the last write or commit failed, in words for the user ("the disk is full"); empty when
    // none failed.
    virtual std::string Error() const = 0;
};

}  // namespace kestrane
