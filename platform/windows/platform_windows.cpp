// The Windows side of the few helpers that are not Win32 calls themselves.
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ascii_case.h"
#include "common/compose_path.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/links.h"
#include "platform/process_image.h"
#include "platform/stdio_file.h"
#include "platform/win32.h"

namespace kestrane {

void ConsoleOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void ConsoleErr(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void ExitProcessWith(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exitCode);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* OpenStdioFile(const char* name, const char* mode) {
    if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return nullptr;
    std::FILE* file = std::fopen(name, mode);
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

// The path that the system resolves an open name to, without the "\\?\" prefix, letters folded;
// "" when it cannot be had.
std::string FinalPathOf(const char* name) {
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    char path[1024];
    DWORD length = GetFinalPathNameByHandleA(h, path, sizeof path, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (length == 0 || length >= sizeof path) return "";
    std::string result(path, length);
    if (result.rfind("\\\\?\\", 0) == 0) result.erase(0, 4);
    return FoldAsciiCase(result);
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
    const std::string file = FinalPathOf(name);
    std::string parent = FinalPathOf(folder[0] == '\0' ? "." : folder);
    if (file.empty() || parent.empty()) return true;
    if (parent.back() != '\\') parent += '\\';
    // A name that resolves anywhere but to itself in its own folder is a link.
    return file != parent + FoldAsciiCase(std::string(base) + extension);
}

bool GetOwnImageName(const char* programPath, char* imageName) {
    return ComposePath(imageName, programPath, nullptr, nullptr, nullptr, ".exe");
}

}  // namespace kestrane
