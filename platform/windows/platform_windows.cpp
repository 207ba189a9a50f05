// The Windows side of the few helpers that are not Win32 calls themselves.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/compose_path.h"
#include "platform/arguments.h"
#include "platform/console.h"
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
    return std::fopen(name, mode);
}

bool GetOwnImageName(const char* programPath, char* imageName) {
    return ComposePath(imageName, programPath, nullptr, nullptr, nullptr, ".exe");
}

}  // namespace kestrane
