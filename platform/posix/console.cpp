/*
 * Formats printf-style text in the programs' code page 932, converts it to UTF-8 and writes it to
 * stdout or stderr. Progress lines and the window title are drawn with terminal escape sequences,
 * and only when stdout is a terminal. Two file-scope flags record whether a progress line is on
 * screen and whether the old title was saved. Erasing and restoring therefore do nothing unless a
 * matching show or set came first.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/posix/text_codec.h"

namespace kestrane {
namespace {

void WriteConverted(FILE* stream, const char* format, va_list args) {
    va_list copy;
    // The arguments are formatted twice when the text is long, so the first pass uses a copy and
    // leaves `args` unconsumed for the second.
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    std::string text;
    // vsnprintf's length excludes the NUL, so 511 characters fit in the 512-byte buffer and 512
    // need the second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, length);
    } else {
        // The extra byte is room for the NUL that vsnprintf writes; it is trimmed off again below.
        text.resize(length + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(length);
    }
    std::string utf8 = posix::Cp932ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace

void ConsoleOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteConverted(stdout, format, args);
    va_end(args);
}

void ConsoleErr(const char* format, ...) {
    // Flushing stdout first keeps its pending text ahead of the error on a shared terminal.
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    WriteConverted(stderr, format, args);
    va_end(args);
}

void FlushConsoleOut() {
    std::fflush(stdout);
}

bool OutputIsConsole() {
    // The check is made once per process; later redirection is not noticed.
    static const bool console = isatty(STDOUT_FILENO) == 1;
    return console;
}

namespace {
bool progressShown = false;
bool titleSet = false;
}  // namespace

void ShowProgressLine(const char* text) {
    if (!OutputIsConsole()) return;
    const std::string utf8 = posix::Cp932ToUtf8(text);
    // "\r" returns to column 0 and ESC[K clears to the end of the line, so a shorter text leaves
    // no tail of a longer one.
    std::fprintf(stdout, "\r%s\033[K", utf8.c_str());
    std::fflush(stdout);
    progressShown = true;
}

void EraseProgressLine() {
    if (!progressShown) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    progressShown = false;
}

void SetConsoleTitleText(const char* text) {
    if (!OutputIsConsole()) return;
    // The terminal keeps the title it had on its stack until it is restored.
    if (!titleSet) std::fputs("\033[22;0t", stdout);
    titleSet = true;
    std::fprintf(stdout, "\033]0;%s\007", posix::Cp932ToUtf8(text).c_str());
    std::fflush(stdout);
}

void RestoreConsoleTitle() {
    if (!titleSet) return;
    std::fputs("\033[23;0t", stdout);
    std::fflush(stdout);
    titleSet = false;
}

void ExitProcessWith(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    // std::exit runs atexit handlers as well, such as the fault-injection count writer.
    std::exit(exitCode);
}

}  // namespace kestrane
