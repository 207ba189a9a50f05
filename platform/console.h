#pragma once
// Formatted console output. Text is code page 932 inside the programs; on POSIX it is converted to
// UTF-8 on its way to the terminal, on Windows it is written as it is.

namespace kestrane {

void ConsoleOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands what was printed to standard output on at once (a pipe's reader sees each line as it is
// printed).
void FlushConsoleOut();

// Whether standard output is a console (a terminal) rather than a file or a pipe: only a console
// gets progress lines and a title.
bool OutputIsConsole();
// A progress line on the console, rewritten in place; erasing it leaves the cursor at the start
// of an empty line, so that the lines that stay are exactly the ones printed. Nothing happens when
// output is not a console.
void ShowProgressLine(const char* text);
void EraseProgressLine();
// The console window's title (a terminal's, through its escape sequence), and the title it had
// before, put back.
void SetConsoleTitleText(const char* text);
void RestoreConsoleTitle();

// Flushes both streams and ends the process with exitCode.
[[noreturn]] void ExitProcessWith(int exitCode);

}  // namespace kestrane
