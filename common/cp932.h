#pragma once
#include <cstddef>
#include <string>
#include <string_view>
// Character scans over code page 932 (Shift-JIS) text. Path splitting must judge characters, not
// bytes: the second byte of a double-byte character may be 0x5C ('\'), which is not a separator.

namespace kestrane {

inline bool IsCp932LeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Length in bytes of the character that starts at text (1 or 2); a lead byte followed by NUL is 1.
inline int Cp932CharLength(const char* text) {
    return IsCp932LeadByte(static_cast<unsigned char>(text[0])) && text[1] != '\0' ? 2 : 1;
}

// What stands inside the programs for a character of the system's text that code page 932 cannot
// hold: a lead byte followed by a byte that ends no character. No conversion accepts it back, so a
// name that holds it names nothing (it fails like a missing file) and never becomes another name,
// as a '?' or a look-alike could.
constexpr char kUnheldCharacter[] = "\x81\x7F";

// True when text (judged by characters) holds kUnheldCharacter.
bool HoldsUnheldCharacter(const char* text);
// True when the last character of text (judged by characters) is '\' or '/'.
bool EndsWithSeparator(const char* text);
// True when the last character of text (judged by characters) is '\'.
bool EndsWithBackslash(const char* text);
// The length of the longest prefix of text, at most limit bytes, that does not cut a double-byte
// character in two.
std::size_t Cp932PrefixLength(const char* text, std::size_t limit);
// Copies text into output (capacity bytes, NUL included), cut at a character boundary when it does
// not fit. Returns false when it was cut.
bool CopyCp932Text(char* output, std::size_t capacity, const char* text);
// Calls visit with every folder on the way to name ("a", then "a\b" for "a\b\c"), split at '\' or
// '/' judged by characters; stops and returns false as soon as visit does.
template <typename Visit>
bool ForEachFolderOnTheWay(const char* name, Visit visit) {
    std::string prefix;
    for (const char* p = name; *p != '\0'; p += Cp932CharLength(p)) {
        const bool separator = Cp932CharLength(p) == 1 && (*p == '\\' || *p == '/');
        if (separator && !prefix.empty() && !visit(prefix)) return false;
        prefix.append(p, Cp932CharLength(p));
    }
    return true;
}
// The text with every control character (judged by characters: below 0x20, and 0x7F) shown as
// '?': text from an archive never reaches a terminal raw, where an escape could rewrite it.
std::string Printable(std::string_view text);

}  // namespace kestrane
