#pragma once
// Conversion between the programs' code page 932 text and the UTF-8 of the POSIX system.
#include <string>
#include <string_view>

namespace kestrane::posix {

// Bytes that are not valid code page 932 become U+FFFD; conversion never fails.
std::string Cp932ToUtf8(std::string_view text);
// Characters that code page 932 cannot hold become kUnheldCharacter, which no conversion takes
// back; conversion never fails.
std::string Utf8ToCp932(std::string_view text);
// Strict forms for names: false when a byte or character has no counterpart.
bool Cp932ToUtf8Strict(std::string_view text, std::string& out);
bool Utf8ToCp932Strict(std::string_view text, std::string& out);

}  // namespace kestrane::posix
