/*
 * Reads the terminal dialogs' command lines from the stream given to SetUiInput, or from standard
 * input, and turns them from UTF-8 into code page 932. Text for the user goes to standard error.
 */
#include "platform/posix/ui_input.h"

#include <unistd.h>

#include "common/ascii_case.h"
#include "platform/posix/text_codec.h"

namespace kestrane::posix {
namespace {

std::FILE* uiInput = nullptr;

}  // namespace

void SetUiInput(std::FILE* input) {
    uiInput = input;
}

bool ReadUiLine(const char* prompt, std::string& line) {
    std::FILE* input = uiInput != nullptr ? uiInput : stdin;
    // The prompt is shown only when input is interactive, so piped commands leave no prompts in
    // the output.
    if (isatty(fileno(input))) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::string utf8;
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n') utf8 += static_cast<char>(c);
    // A last line that has no line feed is still returned; only end of input with nothing read
    // counts as the end.
    if (c == EOF && utf8.empty()) return false;
    // Drops the carriage return of a CRLF line end.
    if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
    line = Utf8ToCp932(utf8);
    return true;
}

void ShowUiText(const std::string& utf8) {
    // Flushing stdout first keeps earlier program output ahead of this text when both reach the
    // same terminal.
    std::fflush(stdout);
    std::fputs(utf8.c_str(), stderr);
    std::fflush(stderr);
}

void SplitUiCommand(const std::string& line, std::string& word, std::string& rest) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        word.clear();
        rest.clear();
        return;
    }
    std::size_t end = line.find_first_of(" \t", start);
    word = FoldAsciiCase(line.substr(start, end == std::string::npos ? end : end - start));
    // Only the first blank after the word is dropped, so "cd  a" gives rest " a".
    rest = end == std::string::npos ? std::string() : line.substr(end + 1);
}

}  // namespace kestrane::posix
