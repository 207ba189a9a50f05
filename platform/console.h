#pragma once
// Formatted console output. Text is code page 932 inside the programs; on POSIX it is converted to
// UTF-8 on its way to the terminal, on Windows it is written as it is.

namespace kestrane {

void ConsoleOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes both streams and ends the process with exitCode.
[[noreturn]] void ExitProcessWith(int exitCode);

}  // namespace kestrane
