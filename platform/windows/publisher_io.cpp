// patchbuild's system calls on Windows: paths in UTF-16 (the wide API), code page 932 through
// WideCharToMultiByte with no best-fit substitution, so that a name code page 932 cannot hold is
// an error, never a '?'.
#include "platform/publisher_io.h"
#include "platform/abnormal_end.h"
#include "platform/windows/code_page_932.h"

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace kestrane {
namespace {

// Writes straight to the standard error handle and bypasses stdio's buffers, so the text is out
// before TerminateProcess, which flushes nothing.
void WriteToStandardError(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

// Deletes each registered temporary through its wide path, then terminates the process with exit
// code 1, which runs no destructors or exit handlers. The empty loop keeps the function from
// returning, as [[noreturn]] demands, since the compiler cannot tell that TerminateProcess does
// not return here.
[[noreturn]] void EndAbnormally(const char* path, bool cutShort) {
    abnormal_end::SayWhy(WriteToStandardError, cutShort, path);
    abnormal_end::RemoveTemporaries(
        [](const void* path) { DeleteFileW(static_cast<const wchar_t*>(path)); });
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) {
    }
}

// A read of a mapped page that the file no longer has.
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    // For both codes, ExceptionInformation[1] holds the address being accessed. Any other
    // exception passes on to the next handler.
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    if (exception->ExceptionRecord->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const auto* address =
        reinterpret_cast<const void*>(exception->ExceptionRecord->ExceptionInformation[1]);
    // The program ends only when the address lies in a mapping that abnormal_end has registered,
    // and the message names that mapping's path.
    if (const char* path = abnormal_end::MappedPathAt(address)) EndAbnormally(path, true);
    return EXCEPTION_CONTINUE_SEARCH;  // not in a mapped file: a fault of our own
}

// Every console event, such as Ctrl+C, Ctrl+Break or closing the window, ends the program the same
// way, with no path and cutShort false. The handler never returns, so the default handler never
// runs.
BOOL WINAPI OnConsoleEvent(DWORD) {
    EndAbnormally(nullptr, false);
}

void HandleAbnormalEnds() {
    static std::once_flag installed;
    // call_once installs both handlers once, whichever mapped or atomic file asks first and from
    // whichever thread. The argument 1 puts the vectored handler first in the chain.
    std::call_once(installed, [] {
        AddVectoredExceptionHandler(1, OnException);
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    });
}

}  // namespace

// Fails when the UTF-8 is invalid, or when any character has no code page 932 form that decodes
// back to itself.
bool Utf8ToCp932Strict(std::string_view utf8, std::string& cp932) {
    std::wstring wide;
    return windows::Utf8ToWide(utf8, wide) && windows::WideToCp932(wide, cp932);
}

std::string Cp932ToUtf8(std::string_view cp932) {
    std::wstring wide;
    std::string utf8;
    if (!windows::Cp932ToWide(cp932, wide)) {
        // Undecodable bytes: show each as U+FFFD rather than lose the whole text.
        wide.clear();
        // ASCII bytes are kept as they are, and every byte from 0x80 up becomes its own U+FFFD. A
        // valid double-byte character in the same text therefore shows as two U+FFFD.
        for (unsigned char c : cp932) wide += c < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD';
    }
    windows::WideToUtf8(wide, utf8);
    return utf8;
}

// The reparse point test comes before the folder test, so a link to a folder reports as kLink. A
// missing path or a device reports as kOther.
EntryKind KindOf(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kOther;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
    return EntryKind::kFile;
}

FILETIME LastWriteTimeOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A path whose attributes cannot be read gives the zero time.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FILETIME{0, 0};
    return data.ftLastWriteTime;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& content,
                   Links links) {
    // When the link is not followed, FILE_FLAG_OPEN_REPARSE_POINT opens the link itself. Only read
    // sharing is granted, so no writer can hold the file open during the read.
    const bool followLink = links == Links::kFollowed;
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // Pipes, consoles and other non-disk handles are refused, because their size means nothing.
    bool ok =
        GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0;
    if (ok) content.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (ok && done < content.size()) {
        // ReadFile takes a DWORD count, so reads go in chunks of at most 1 GiB; a 3 GiB file takes
        // three calls. A read that returns 0 bytes before the end counts as failure. An empty file
        // succeeds with empty content.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD got = 0;
        ok = ReadFile(file, content.data() + done, chunk, &got, nullptr) && got > 0;
        done += got;
    }
    CloseHandle(file);
    return ok;
}

namespace {

class WindowsMappedFile : public MappedFile {
  public:
    // Links are neither followed nor accepted. With mapBytes false, only the size and write time
    // are recorded. A zero-length file maps nothing and still succeeds.
    bool Map(const std::filesystem::path& path, bool mapBytes) {
        windows::WideToUtf8(path.wstring(), path_);
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION information;
        bool ok = GetFileType(file) == FILE_TYPE_DISK &&
                  GetFileInformationByHandle(file, &information) &&
                  (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        const std::uint64_t size =
            std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
        if (ok && !mapBytes) size_ = static_cast<std::size_t>(size);
        if (ok && mapBytes && size > 0) {
            HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            void* view =
                section != nullptr ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
            if (section != nullptr) CloseHandle(section);  // the view keeps the section
            ok = view != nullptr;
            if (ok) {
                data_ = static_cast<const unsigned char*>(view);
                size_ = static_cast<std::size_t>(size);
                // This runs only after data_ and size_ are set, so the fault handler sees the
                // exact range.
                Register();
            }
        }
        if (ok) lastWriteTime_ = information.ftLastWriteTime;
        CloseHandle(file);
        return ok;
    }
    // The mapping is unregistered before the view is unmapped, so the handler never lists a range
    // whose addresses are already free.
    ~WindowsMappedFile() override {
        abnormal_end::UnregisterMapping(slot_);
        if (data_ != nullptr) UnmapViewOfFile(data_);
    }

  private:
    // Where a fault in these bytes finds the file's name.
    void Register() {
        HandleAbnormalEnds();
        slot_ = abnormal_end::RegisterMapping(data_, size_, path_.c_str());
    }

    std::string path_;
    abnormal_end::MappingSlot* slot_ = nullptr;
};

}  // namespace

// Returns null when the file cannot be opened, is not a plain disk file, or cannot be mapped.
std::unique_ptr<MappedFile> MappedFile::Open(const std::filesystem::path& path, Use use) {
    const bool mapBytes = use == Use::kMapBytes;
    auto file = std::make_unique<WindowsMappedFile>();
    if (!file->Map(path, mapBytes)) return nullptr;
    return file;
}

// Unlike Map, this follows links. The caller owns the returned handle, which is
// INVALID_HANDLE_VALUE on failure.
HANDLE OpenPathForReading(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Windows keeps no Unix mode bits, so every path reports 0755.
unsigned PermissionsOf(const std::filesystem::path&) {
    return 0755;
}

// The arguments are taken again from the UTF-16 command line and converted to UTF-8. argv is used
// only when the command line cannot be split.
std::vector<std::string> StartPublisherProgram(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; ++i) {
        std::string utf8;
        windows::WideToUtf8(wide[i], utf8);
        arguments.push_back(utf8);
    }
    LocalFree(wide);
    // Sets the console to UTF-8 so that the UTF-8 messages show as written.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

std::size_t StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Gives the visible window's width, not the buffer's; for example, Left 0 and Right 119 give
    // 120. Returns 0 when standard error is no console.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

namespace {

// Writes go to a temporary file beside the target. Commit flushes it and renames it over the
// target. An object that is destroyed without a successful Commit deletes the temporary.
class WindowsAtomicFile : public AtomicFile {
  public:
    explicit WindowsAtomicFile(const std::filesystem::path& target) : target_(target) {
        std::filesystem::path folder = target_.parent_path();
        std::random_device random;
        // Ready before the file exists, so that only its registration is left to race a stop.
        HandleAbnormalEnds();
        for (int attempt = 0; attempt < 16 && file_ == INVALID_HANDLE_VALUE; ++attempt) {
            // For example, the target C:\out\data.bin gives C:\out\.data.bin.123456. A bare file
            // name uses ".". CREATE_NEW fails on a name that already exists, so a clash tries
            // another number, up to 16 times.
            temporary_ =
                (folder.empty() ? std::filesystem::path(".") : folder) /
                (L"." + target_.filename().wstring() + L"." + std::to_wstring(random() % 1000000));
            // Deletion shared, so that a process ending abnormally can remove it while open.
            file_ = CreateFileW(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (file_ != INVALID_HANDLE_VALUE) {
            // The temporary is registered only once it exists, so an abnormal end deletes only a
            // file this object created.
            slot_ = abnormal_end::RegisterTemporary(temporary_.c_str());
        }
    }
    ~WindowsAtomicFile() override {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
            DeleteFileW(temporary_.c_str());
        }
        abnormal_end::UnregisterTemporary(slot_);
    }
    bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
    bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (!ok() || !SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) return false;
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file_, data, chunk, &written, nullptr) || written == 0) {
                // A write of zero bytes with no system error is reported as a full disk.
                error_ = written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                         : GetLastError();
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }
    bool Commit(unsigned) override {
        if (!ok()) return false;
        // The data is flushed before the rename, so the target never names a file whose contents
        // are still in flight. error_ keeps the first failure: a flush error is not overwritten by
        // a later one.
        bool flushed = FlushFileBuffers(file_) != 0;
        if (!flushed) error_ = GetLastError();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        if (flushed && MoveFileExW(temporary_.c_str(), target_.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        if (flushed) error_ = GetLastError();
        // On any failure the temporary is removed, and the target is left unchanged.
        DeleteFileW(temporary_.c_str());
        return false;
    }
    // Returns empty when nothing failed. Both disk-full codes get fixed text. Any other code gives
    // the system message with trailing line breaks, periods and spaces trimmed, or "system error
    // N" when no message is found.
    std::string Error() const override {
        if (error_ == 0) return "";
        if (error_ == ERROR_DISK_FULL || error_ == ERROR_HANDLE_DISK_FULL)
            return "the disk is full";
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error_, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        std::string utf8 = "system error " + std::to_string(error_);
        if (text != nullptr) {
            std::wstring wide(text);
            LocalFree(text);
            while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                                     wide.back() == L'.' || wide.back() == L' '))
                wide.pop_back();
            windows::WideToUtf8(wide, utf8);
        }
        return utf8;
    }

  private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    // The Windows error code of the first failure, or 0 when nothing has failed.
    DWORD error_ = 0;
    std::atomic<const void*>* slot_ = nullptr;  // removed when the process ends abnormally
};

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::Create(const std::filesystem::path& target) {
    auto file = std::make_unique<WindowsAtomicFile>(target);
    // Null when none of the 16 temporary names could be created.
    if (!file->ok()) return nullptr;
    return file;
}

}  // namespace kestrane
