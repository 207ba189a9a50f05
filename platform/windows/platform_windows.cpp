// The Windows side of the few helpers that are not Win32 calls themselves.
#include <atomic>
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/ascii_case.h"
#include "common/compose_path.h"
#include "common/cp932.h"
#include "common/file_names.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/display_language.h"
#include "platform/links.h"
#include "platform/process_image.h"
#include "platform/shell.h"
#include "platform/stdio_file.h"
#include "platform/win32.h"
#include "platform/windows/code_page_932.h"

namespace kestrane {

namespace {

// A console gets the text as UTF-16, so that Japanese shows on every console code page; a file or
// a pipe gets the code page 932 bytes as they are.
void WriteText(std::FILE* stream, DWORD standardHandle, const char* format, va_list args) {
    HANDLE handle = GetStdHandle(standardHandle);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
        std::vfprintf(stream, format, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    std::wstring wide;
    if (!windows::Cp932ToWide(text, wide)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void ConsoleOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteText(stdout, STD_OUTPUT_HANDLE, format, args);
    va_end(args);
}

void ConsoleErr(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    WriteText(stderr, STD_ERROR_HANDLE, format, args);
    va_end(args);
}

void FlushConsoleOut() {
    std::fflush(stdout);
}

bool OutputIsConsole() {
    // Asked once: the progress display asks for every buffer a step writes. Two threads that ask
    // at once get the same answer, so no lock guards it.
    static std::atomic<int> console{-1};
    int known = console.load(std::memory_order_relaxed);
    if (known < 0) {
        DWORD mode = 0;
        HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        known =
            handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
        console.store(known, std::memory_order_relaxed);
    }
    return known != 0;
}

namespace {
std::size_t progressWidth = 0;  // columns of the progress line shown, 0 when none
bool titleSaved = false;
wchar_t savedTitle[1024];

void WriteConsoleText(const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
}
}  // namespace

void ShowProgressLine(const char* text) {
    if (!OutputIsConsole()) return;
    std::wstring wide;
    if (!windows::Cp932ToWide(text, wide)) return;
    // Code page 932 bytes are the columns the text takes: blanks cover what the last one left.
    const std::size_t width = std::strlen(text);
    std::wstring line = L"\r" + wide;
    if (progressWidth > width) line.append(progressWidth - width, L' ');
    std::fflush(stdout);
    WriteConsoleText(line);
    progressWidth = std::max(width, progressWidth);
}

void EraseProgressLine() {
    if (progressWidth == 0) return;
    WriteConsoleText(L"\r" + std::wstring(progressWidth, L' ') + L"\r");
    progressWidth = 0;
}

void SetConsoleTitleText(const char* text) {
    if (!OutputIsConsole()) return;
    if (!titleSaved) titleSaved = GetConsoleTitleW(savedTitle, 1024) > 0;
    std::wstring wide;
    if (windows::Cp932ToWide(text, wide)) SetConsoleTitleW(wide.c_str());
}

void RestoreConsoleTitle() {
    if (titleSaved) SetConsoleTitleW(savedTitle);
    titleSaved = false;
}

void ExitProcessWith(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exitCode);
}

// Read as UTF-16 and converted, so that a folder with Japanese letters arrives whatever the
// system's code page; a character that code page 932 cannot hold arrives as kUnheldCharacter, so
// that the argument names nothing the programs can open (and no other file).
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(windows::WideToCp932Marked(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::FILE* OpenStdioFile(const char* name, const char* mode) {
    if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return nullptr;
    std::wstring wideName, wideMode;
    if (!windows::Cp932ToWide(name, wideName) || !windows::Cp932ToWide(mode, wideMode))
        return nullptr;
    std::FILE* file = _wfopen(wideName.c_str(), wideMode.c_str());
    if (file == nullptr) return nullptr;
    // A console, a printer port or a pipe would block or never end.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

namespace {

// The path that the system resolves an open name to, as the system spells it; "" when it cannot be
// had. Kept in UTF-16: the folders above the installation may hold any character.
std::wstring FinalPathOf(const char* name) {
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return L"";
    wchar_t path[1024];
    DWORD length = GetFinalPathNameByHandleW(h, path, 1024, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (length == 0 || length >= 1024) return L"";
    return std::wstring(path, length);
}

}  // namespace

bool IsDisguisedLink(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    // Missing, or a reparse point that the system reports and so acts on as itself.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    char folder[kPathCapacity], base[kPathCapacity], extension[kPathCapacity];
    if (!ComposePath(folder, name, nullptr, nullptr, "", "") ||
        !ComposePath(base, name, "", "", nullptr, "") ||
        !ComposePath(extension, name, "", "", "", nullptr)) {
        return true;  // a name we cannot take apart is not one to act on
    }
    const std::wstring file = FinalPathOf(name);
    std::wstring parent = FinalPathOf(folder[0] == '\0' ? "." : folder);
    if (file.empty() || parent.empty()) return true;
    if (parent.back() != L'\\') parent += L'\\';
    // A name that resolves anywhere but to itself in its own folder is a link: the same folder as
    // the system spells it, then the name, case folded as Windows folds it.
    std::string own;
    if (file.compare(0, parent.size(), parent) != 0 ||
        !windows::WideToCp932(std::wstring_view(file).substr(parent.size()), own))
        return true;
    return FoldCp932Case(own) != FoldCp932Case(std::string(base) + extension);
}

HeldFolders::~HeldFolders() {
    for (void* handle : handles_) CloseHandle(static_cast<HANDLE>(handle));
}

bool HeldFolders::Hold(const char* name) {
    return ForEachFolderOnTheWay(name, [this](const std::string& folder) {
        // Opened as itself; held without FILE_SHARE_DELETE, so that it cannot be moved away.
        // Listing access, since a handle of attribute access alone takes no part in sharing.
        HANDLE handle =
            CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        handles_.push_back(handle);
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info)) return false;
        // Asked of the handle and of the name: Wine reports a Unix link to a folder by its name.
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        for (DWORD a : {info.dwFileAttributes, attributes}) {
            if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return false;
            }
        }
        return true;
    });
}

bool GetOwnImageName(const char* programPath, char* imageName) {
    const char* entered = HoldsUnheldCharacter(programPath) ? "" : nullptr;
    return ComposePath(imageName, programPath, entered, entered, nullptr, ".exe") &&
           !HoldsUnheldCharacter(imageName);
}

// Split as the programs split a path: after the last '\' or '/', or after a drive's colon.
bool EnterNativeProgramFolder(const char* /*nativeProgramPath*/) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count < 1) return false;
    std::wstring path = wide[0];
    LocalFree(wide);
    std::size_t end = path.find_last_of(L"\\/");
    if (end == std::wstring::npos && path.size() >= 2 && path[1] == L':') end = 1;
    if (end == std::wstring::npos) return true;
    path.resize(end + 1);
    return SetCurrentDirectoryW(path.c_str()) != FALSE;
}

bool DisplayLanguageIsJapanese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

bool IsFullPathName(const char* name) {
    return StartsWithDriveRootOrShare(name);
}

}  // namespace kestrane
