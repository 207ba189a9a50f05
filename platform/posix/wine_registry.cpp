/*
 * Answers queries over the text of a Wine registry file without building a tree: each query scans
 * the lines, treats each "[key]" line as the start of a section, and matches value lines inside
 * the wanted section. Key paths and value names arrive in code page 932 and are converted to
 * UTF-8, then compared with ASCII case folded. Quoted data is unescaped from Wine's form, where \x
 * gives UTF-16 units, and text values are returned in code page 932 with a trailing NUL.
 * KeySeenBy32BitProgram inserts Wow6432Node after SOFTWARE when the file declares a 64-bit prefix.
 */
#include "platform/posix/wine_registry.h"

#include <cstring>
#include <vector>

#include "common/ascii_case.h"
#include "platform/posix/text_codec.h"
#include "platform/win32.h"

namespace kestrane::posix {
namespace {

// Decides whether hex data is decoded from UTF-16 and terminated with a NUL.
bool IsTextType(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Returns -1 for a non-hex character, which callers use as the stop test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example, U+8868 becomes E8 A1 A8, the three bytes the test writes directly for the same
// character.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 code units (surrogate pairs joined) as UTF-8.
std::string Utf16ToUtf8(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half that
            // has no partner is encoded alone as a three-byte sequence.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        AppendUtf8(out, code);
    }
    return out;
}

// The value of up to four hex digits at text[pos]; pos is left after them.
std::uint16_t ReadHexUnit(const std::string& text, std::size_t& pos) {
    std::uint16_t unit = 0;
    // Stops after four digits or at the first character that is not a hex digit; no digits at all
    // give 0.
    for (int digits = 0; digits < 4 && pos < text.size() && HexDigit(text[pos]) >= 0; ++digits) {
        unit = static_cast<std::uint16_t>(unit * 16 + HexDigit(text[pos++]));
    }
    return unit;
}

// Unescapes the text of a quoted string that starts at text[pos] (after its opening quote) up to
// its closing quote; pos is left after that quote. "\x" with up to four hex digits is a UTF-16
// unit, as Wine writes characters beyond ASCII; other bytes are UTF-8 already.
bool ReadQuoted(const std::string& text, std::size_t& pos, std::string& utf8) {
    std::string out;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') {
            utf8 = out;
            return true;
        }
        // A quoted string cannot span lines, so reaching a line feed or the end of the text before
        // the closing quote fails.
        if (c == '\n') return false;
        // A backslash at the very end of the text is kept as itself.
        if (c != '\\' || pos >= text.size()) {
            out += c;
            continue;
        }
        char e = text[pos++];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'e':
                out += '\x1b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'x': {
                std::vector<std::uint16_t> units{ReadHexUnit(text, pos)};
                // A character beyond the first plane is written as two escapes, a surrogate pair.
                if (units[0] >= 0xD800 && units[0] < 0xDC00 && text.compare(pos, 2, "\\x") == 0) {
                    std::size_t low = pos + 2;
                    std::uint16_t unit = ReadHexUnit(text, low);
                    if (unit >= 0xDC00 && unit < 0xE000) {
                        units.push_back(unit);
                        pos = low;
                    }
                }
                out += Utf16ToUtf8(units);
                break;
            }
            default:
                // Takes up to three octal digits, so \101 gives 65, an 'A'.
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int i = 0;
                         i < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++i) {
                        value = value * 8 + (text[pos++] - '0');
                    }
                    AppendUtf8(out, static_cast<std::uint32_t>(value));
                } else {
                    out += e;  // \\ and \" and anything unknown stand for themselves
                }
        }
    }
    return false;
}

// The key path of a "[...]" line, unescaped, or false when the line is no key line.
bool KeyOfLine(const std::string& line, std::string& key) {
    if (line.empty() || line[0] != '[') return false;
    std::string quoted = line.substr(1);
    std::size_t close = std::string::npos;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // Skips the escaped character, so an escaped ] does not close the key.
        if (quoted[i] == '\\') {
            ++i;
        } else if (quoted[i] == ']') {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) return false;
    // Adding a closing quote lets ReadQuoted unescape the key body, turning each doubled backslash
    // into one. The timestamp after ] is ignored.
    std::string body = quoted.substr(0, close) + "\"";
    std::size_t pos = 0;
    return ReadQuoted(body, pos, key);
}

std::string NormalizedKey(const std::string& utf8) {
    std::string key = FoldAsciiCase(utf8);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    while (!key.empty() && key.front() == '\\') key.erase(0, 1);
    return key;
}

// Hex bytes "41,42,..." that may go on over lines ending with '\'.
std::string ReadHexBytes(const std::string& text, std::size_t& pos) {
    std::string bytes;
    while (pos < text.size()) {
        char c = text[pos];
        // A backslash before a line feed continues the data, and the next line's leading blanks
        // are skipped as separators.
        if (c == '\\' && pos + 1 < text.size() && text[pos + 1] == '\n') {
            pos += 2;
            continue;
        }
        if (c == '\n') break;
        // Reads two hex digits as one byte. In the test, "43,00,3a,00,5c,00,\" and "78,00,00,00"
        // give eight bytes.
        if (HexDigit(c) >= 0 && pos + 1 < text.size() && HexDigit(text[pos + 1]) >= 0) {
            bytes += static_cast<char>(HexDigit(c) * 16 + HexDigit(text[pos + 1]));
            pos += 2;
            continue;
        }
        ++pos;  // commas and blanks
    }
    return bytes;
}

std::string Utf16LeBytesToUtf8(const std::string& bytes) {
    std::vector<std::uint16_t> units;
    // An odd trailing byte has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                                   static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
}

// Calls visit(start, line) for each line of text (without its line feed, start its offset) until
// visit returns true; true when it did.
template <typename Visit>
bool AnyLine(const std::string& text, Visit visit) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (visit(start, text.substr(start, end - start))) return true;
        // When the last line has no line feed, this moves past the end and the loop stops.
        start = end + 1;
    }
    return false;
}

// Parses the value that starts at text[pos] (after "name"=).
bool ReadValue(const std::string& text, std::size_t pos, RegistryValue& value) {
    auto startsWith = [&](const char* prefix) {
        return text.compare(pos, std::strlen(prefix), prefix) == 0;
    };
    std::string utf8;
    if (startsWith("\"")) {
        ++pos;
        value.type = REG_SZ;
        if (!ReadQuoted(text, pos, utf8)) return false;
        // The trailing NUL is counted in the value's size, as the RegQueryValueExA test expects
        // with strlen + 1.
        value.data = Utf8ToCp932(utf8) + '\0';
        return true;
    }
    if (startsWith("str(")) {
        std::size_t close = text.find("):\"", pos);
        if (close == std::string::npos) return false;
        // strtoul reads hex and stops at ')', so str(2) gives type 2, which the test checks as
        // REG_EXPAND_SZ.
        value.type = static_cast<std::uint32_t>(std::strtoul(text.c_str() + pos + 4, nullptr, 16));
        pos = close + 3;
        if (!ReadQuoted(text, pos, utf8)) return false;
        value.data = Utf8ToCp932(utf8) + '\0';
        return true;
    }
    if (startsWith("dword:")) {
        // For example, 0000002a is stored little-endian as the bytes 2a 00 00 00.
        auto number = static_cast<std::uint32_t>(std::strtoul(text.c_str() + pos + 6, nullptr, 16));
        value.type = REG_DWORD;
        value.data.assign(4, '\0');
        for (int i = 0; i < 4; ++i) value.data[i] = static_cast<char>(number >> (8 * i));
        return true;
    }
    if (startsWith("hex:") || startsWith("hex(")) {
        value.type = REG_BINARY;
        if (startsWith("hex(")) {
            value.type =
                static_cast<std::uint32_t>(std::strtoul(text.c_str() + pos + 4, nullptr, 16));
        }
        // The first colon after pos ends "hex" or "hex(...)".
        std::size_t colon = text.find(':', pos);
        if (colon == std::string::npos) return false;
        pos = colon + 1;
        std::string bytes = ReadHexBytes(text, pos);
        // Text kinds are stored as UTF-16; the ANSI query gives them in the code page.
        value.data = IsTextType(value.type) ? Utf8ToCp932(Utf16LeBytesToUtf8(bytes)) : bytes;
        // A NUL is added only when the decoded text lacks one. The test's "Hex" value already ends
        // in 00,00 and decodes to "C:\x" plus a single NUL.
        if (IsTextType(value.type) && (value.data.empty() || value.data.back() != '\0')) {
            value.data += '\0';
        }
        return true;
    }
    return false;
}

}  // namespace

bool WineRegistryFile::HasKey(const std::string& keyPath) const {
    std::string wanted = NormalizedKey(Cp932ToUtf8(keyPath));
    return AnyLine(text_, [&](std::size_t, const std::string& line) {
        std::string key;
        if (!KeyOfLine(line, key)) return false;
        std::string found = NormalizedKey(key);
        // An empty path matches any key line. A prefix counts only up to a backslash, so a key
        // that appears only as a parent is found, but "Software\Exam" is not.
        return found == wanted || wanted.empty() ||
               (found.size() > wanted.size() && found.compare(0, wanted.size(), wanted) == 0 &&
                found[wanted.size()] == '\\');
    });
}

bool WineRegistryFile::FindValue(const std::string& keyPath, const std::string& valueName,
                                 RegistryValue& value) const {
    std::string wantedKey = NormalizedKey(Cp932ToUtf8(keyPath));
    std::string wantedName = FoldAsciiCase(Cp932ToUtf8(valueName));
    bool inKey = false;
    bool read = false;
    // inKey is reset at every key line, so only value lines under the wanted key are read. The
    // first matching name ends the scan; if its data cannot be parsed, the call returns false.
    bool found = AnyLine(text_, [&](std::size_t start, const std::string& line) {
        std::string key;
        if (KeyOfLine(line, key)) {
            inKey = NormalizedKey(key) == wantedKey;
            return false;
        }
        if (!inKey || line.empty() || (line[0] != '"' && line[0] != '@')) return false;
        // start + 1 skips the opening quote or '@'. ReadQuoted runs over the whole text, so pos
        // stays an offset into text_.
        std::size_t pos = start + 1;
        std::string name;  // "@" is the default value, whose name is empty
        if (line[0] == '"' && !ReadQuoted(text_, pos, name)) return false;
        // The name must be followed directly by '='.
        if (pos >= text_.size() || text_[pos] != '=' || FoldAsciiCase(name) != wantedName) {
            return false;
        }
        read = ReadValue(text_, pos + 1, value);
        return true;
    });
    return found && read;
}

bool WineRegistryFile::IsWin64() const {
    for (std::size_t at = text_.find("#arch=win64"); at != std::string::npos;
         at = text_.find("#arch=win64", at + 1)) {
        // Counts only at the start of a line, so the same text inside a value is ignored.
        if (at == 0 || text_[at - 1] == '\n') return true;
    }
    return false;
}

std::string WineRegistryFile::KeySeenBy32BitProgram(const std::string& keyPath) const {
    static const std::string kSoftware = "software";
    static const std::string kNode = "wow6432node";
    const std::string folded = FoldAsciiCase(keyPath);
    // In a prefix that is not 64-bit, or for a path outside SOFTWARE, the path is returned
    // unchanged.
    if (!IsWin64() || folded.compare(0, kSoftware.size(), kSoftware) != 0) return keyPath;
    const std::size_t rest = kSoftware.size();
    if (rest < folded.size() && folded[rest] != '\\') return keyPath;  // SOFTWAREX is no match
    if (folded.compare(rest + 1, kNode.size(), kNode) == 0 &&
        (rest + 1 + kNode.size() == folded.size() || folded[rest + 1 + kNode.size()] == '\\')) {
        return keyPath;  // already the 32-bit view
    }
    // For example, "SOFTWARE\Example" becomes "SOFTWARE\Wow6432Node\Example", keeping the caller's
    // case for both parts.
    return keyPath.substr(0, rest) + "\\Wow6432Node" + keyPath.substr(rest);
}

}  // namespace kestrane::posix
