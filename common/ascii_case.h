#pragma once
// File names compare ignoring the case of ASCII letters only: A to Z fold to a to z wherever the
// byte stands, also inside a double-byte character; every other byte must match exactly.
#include <string>

namespace kestrane {

inline char FoldAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesEqualIgnoringAsciiCase(const char* a, const char* b);

// The name with every ASCII capital folded: equal keys for names that compare equal.
std::string FoldAsciiCase(std::string name);

}  // namespace kestrane
