#pragma once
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

// True when the last character of text (judged by characters) is '\' or '/'.
bool EndsWithSeparator(const char* text);

}  // namespace kestrane
