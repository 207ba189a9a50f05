#pragma once
// Where the terminal forms of dialogs and the folder browser read their commands: standard input
// unless a test has set another stream.
#include <cstdio>
#include <string>

namespace kestrane::posix {

void SetUiInput(std::FILE* input);
// Prints prompt on a terminal, then reads one line as code page 932 text without its line end.
// False at the end of the input.
bool ReadUiLine(const char* prompt, std::string& line);
// Writes UTF-8 text to the terminal side (standard error).
void ShowUiText(const std::string& utf8);

// Splits "word rest" into a lower-case command word and the rest after one blank.
void SplitUiCommand(const std::string& line, std::string& word, std::string& rest);

}  // namespace kestrane::posix
