// The smaller calls the launcher needs: its command line, the debugger output, formatting into a
// caller's buffer, and C streams over mapped names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cp932.h"
#include "common/file_names.h"
#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/posix/program.h"
#include "platform/shell.h"
#include "platform/stdio_file.h"
#include "platform/win32.h"

namespace kestrane::posix {
namespace {

std::string commandLine;
std::vector<std::string> nativeArguments;  // the program's, as the system gave them
bool commandLineRead = true;

// Quotes an argument so that Windows splitting gives it back unchanged.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const char c = argument[i];
        // A double-byte character is copied whole: its second byte may be 0x5C, no backslash.
        if (Cp932CharLength(argument.c_str() + i) == 2) {
            quoted.append(backslashes, '\\');
            backslashes = 0;
            quoted.append(argument, i, 2);
            ++i;
            continue;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

// Converted when first asked for, as on Windows: after the program has said whether it keeps
// native names.
void SetCommandLineFromArguments(int argc, char** argv) {
    nativeArguments.assign(argv, argv + argc);
    commandLineRead = false;
}

}  // namespace kestrane::posix

LPSTR GetCommandLineA() {
    using namespace kestrane::posix;
    if (!commandLineRead) {
        commandLineRead = true;
        commandLine.clear();
        for (std::size_t i = 0; i < nativeArguments.size(); ++i) {
            if (i > 0) commandLine += ' ';
            commandLine += QuoteArgument(Utf8ToCp932(nativeArguments[i]));
        }
    }
    return commandLine.data();
}

void OutputDebugStringA(LPCSTR text) {
    const char* wanted = std::getenv("KESTRANE_DEBUG_OUTPUT");
    if (wanted == nullptr || *wanted == '\0' || text == nullptr) return;
    std::fflush(stdout);
    std::fputs(kestrane::posix::Cp932ToUtf8(text).c_str(), stderr);
    std::fflush(stderr);
}

// The system's formatter writes at most 1024 bytes, NUL included.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments) {
    constexpr int kLimit = 1024;
    int length = std::vsnprintf(buffer, kLimit, format, arguments);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return length < kLimit ? length : kLimit - 1;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = wvsprintfA(buffer, format, arguments);
    va_end(arguments);
    return length;
}

namespace kestrane {

std::FILE* OpenStdioFile(const char* name, const char* mode) {
    std::string native;
    if (name == nullptr || *name == '\0' || mode[0] != 'r' || std::strchr(mode, '+') != nullptr ||
        !posix::MapPath(name, native)) {
        return nullptr;
    }
    int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    std::FILE* file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace kestrane

namespace kestrane {

bool IsFullPathName(const char* name) {
    return name[0] == '/' || StartsWithDriveRootOrShare(name);
}

}  // namespace kestrane
