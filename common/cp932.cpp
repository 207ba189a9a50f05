/*
 * Scans code page 932 text one character at a time with Cp932CharLength, so trail bytes are never
 * judged as ASCII; a lead byte just before the NUL counts as one byte.
 */
#include "common/cp932.h"

namespace kestrane {
namespace {

// The last character of text when it is a single byte, else NUL.
char LastSingleByteChar(const char* text) {
    char last = '\0';
    for (const char* p = text; *p != '\0'; p += Cp932CharLength(p)) {
        // A double-byte last character resets last to NUL, so a 0x5C trail never reads as a
        // backslash.
        last = Cp932CharLength(p) == 1 ? *p : '\0';
    }
    return last;
}

}  // namespace

bool HoldsUnheldCharacter(const char* text) {
    for (const char* p = text; *p != '\0'; p += Cp932CharLength(p)) {
        // Checked only at character starts; a lead byte that ends the text has NUL at p[1], which
        // fails the second test.
        if (p[0] == kUnheldCharacter[0] && p[1] == kUnheldCharacter[1]) return true;
    }
    return false;
}

bool EndsWithSeparator(const char* text) {
    char last = LastSingleByteChar(text);
    return last == '\\' || last == '/';
}

bool EndsWithBackslash(const char* text) {
    return LastSingleByteChar(text) == '\\';
}

std::size_t Cp932PrefixLength(const char* text, std::size_t limit) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        std::size_t next = length + static_cast<std::size_t>(Cp932CharLength(text + length));
        // For limit 3 and text "a", a double-byte character, then "b", length goes 1, then 3, and
        // stops because 4 exceeds 3.
        if (next > limit) break;
        length = next;
    }
    return length;
}

bool CopyCp932Text(char* output, std::size_t capacity, const char* text) {
    if (capacity == 0) return false;
    std::size_t length = Cp932PrefixLength(text, capacity - 1);
    for (std::size_t i = 0; i < length; ++i) output[i] = text[i];
    output[length] = '\0';
    // True only when the whole text was copied.
    return text[length] == '\0';
}

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (std::size_t i = 0; i < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        // A lead byte with a following byte skips the pair, keeping its trail byte untouched.
        if (IsCp932LeadByte(byte) && i + 1 < shown.size()) {
            i += 2;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) shown[i] = '?';
        ++i;
    }
    return shown;
}

}  // namespace kestrane
