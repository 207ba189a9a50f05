#pragma once
// Text between code page 932 and UTF-16 for the Windows layer, strict both ways: bytes that are no
// code page 932 text, or a character that code page 932 lacks, make the conversion fail (no
// best-fit look-alike, no '?').
#include <string>
#include <string_view>

namespace kestrane::windows {

bool Cp932ToWide(std::string_view text, std::wstring& wide);
bool WideToCp932(std::wstring_view wide, std::string& text);
// For text the programs receive (arguments, the command line): never fails; a character that code
// page 932 cannot hold becomes kUnheldCharacter, so that a name holding it names nothing.
std::string WideToCp932Marked(std::wstring_view wide);
// A name the system gives (a registry folder, a typed or browsed folder, a full path): strict, or
// marked where the program keeps native names (KeepNativeNames), which also remembers it.
bool WideToCp932Name(std::wstring_view wide, std::string& text);
// UTF-8 for patchbuild's messages and arguments.
bool WideToUtf8(std::wstring_view wide, std::string& text);
bool Utf8ToWide(std::string_view text, std::wstring& wide);

}  // namespace kestrane::windows
