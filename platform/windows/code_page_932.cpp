/*
 * Converts text between code page 932, UTF-16 and UTF-8 through the Windows code page API,
 * refusing any byte or character that does not convert exactly. ToWide and FromWide do the raw
 * conversions. WideToCp932 also checks that the bytes decode back to the same UTF-16. Only after
 * KeepNativeNames has created keptNames does the marked conversion record each character it
 * replaces, and only then does Cp932ToWide ask keptNames to restore text that does not decode
 * strictly.
 */
#include "platform/windows/code_page_932.h"

#include <windows.h>

#include <vector>

#include "common/cp932.h"
#include "common/native_names.h"
#include "platform/native_names.h"

namespace kestrane::windows {
namespace {

constexpr UINT kCodePage932 = 932;

// Set when the program keeps the names code page 932 cannot hold.
NativeNames<std::wstring>* keptNames = nullptr;

// The first call only measures. A result of zero means a byte is not valid text in the code page,
// and then wide stays empty. Empty input succeeds without calling the API.
bool ToWide(UINT codePage, std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return true;
}

bool FromWide(UINT codePage, std::wstring_view wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const bool utf8 = codePage == CP_UTF8;
    BOOL usedDefault = FALSE;
    // For CP_UTF8 the API requires a null used-default pointer, so a lone surrogate is caught by
    // WC_ERR_INVALID_CHARS instead. For code page 932, best fit is off, so an unmapped character
    // sets usedDefault rather than becoming a look-alike.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int size =
        WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                            nullptr, utf8 ? nullptr : &usedDefault);
    if (size <= 0 || usedDefault) return false;
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), text.data(),
                        size, nullptr, utf8 ? nullptr : &usedDefault);
    return !usedDefault;
}

}  // namespace

bool Cp932ToWide(std::string_view text, std::wstring& wide) {
    if (ToWide(kCodePage932, text, wide)) return true;
    const auto strict = [](std::string_view rest, std::wstring& out) {
        return ToWide(kCodePage932, rest, out);
    };
    // Without keptNames, text that is not strict code page 932 simply fails. With it, Restore gets
    // the original bytes and the strict decoder.
    return keptNames != nullptr && keptNames->Restore(text, strict, wide);
}

bool WideToCp932(std::wstring_view wide, std::string& text) {
    // The round trip must give the same text back: no character may stand for another.
    std::wstring back;
    // The round trip is needed because some distinct UTF-16 characters can encode to the same code
    // page 932 bytes.
    return FromWide(kCodePage932, wide, text) && ToWide(kCodePage932, text, back) && back == wide;
}

std::string WideToCp932Marked(std::wstring_view wide) {
    std::string text;
    // The whole string is tried first, so text that converts cleanly never takes the per-character
    // path.
    if (WideToCp932(wide, text)) return text;
    text.clear();
    std::vector<NativeNames<std::wstring>::Character> characters;
    for (std::size_t i = 0; i < wide.size();) {
        // One character: a surrogate pair counts as one.
        std::size_t length = 1;
        // A high surrogate with no low surrogate after it counts as a single unit and becomes
        // kUnheldCharacter. For example, L"a" followed by a surrogate pair gives "a" plus
        // kUnheldCharacter, with lengths 1 and then 2.
        if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
            wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            length = 2;
        }
        std::string one;
        if (!WideToCp932(wide.substr(i, length), one)) one = kUnheldCharacter;
        text += one;
        // Every character is recorded with the bytes it became, including characters that
        // converted cleanly, so the recorded list lines up with the output text.
        if (keptNames != nullptr) characters.push_back({one, std::wstring(wide.substr(i, length))});
        i += length;
    }
    if (keptNames != nullptr) keptNames->Remember(std::move(characters));
    return text;
}

bool WideToCp932Name(std::wstring_view wide, std::string& text) {
    // With keptNames set, this never fails.
    if (keptNames == nullptr) return WideToCp932(wide, text);
    text = WideToCp932Marked(wide);
    return true;
}

bool WideToUtf8(std::wstring_view wide, std::string& text) {
    return FromWide(CP_UTF8, wide, text);
}

bool Utf8ToWide(std::string_view text, std::wstring& wide) {
    return ToWide(CP_UTF8, text, wide);
}

}  // namespace kestrane::windows

namespace kestrane {

std::string Utf8TextToCp932(std::string_view utf8) {
    std::wstring wide;
    return windows::Utf8ToWide(utf8, wide) ? windows::WideToCp932Marked(wide) : std::string(utf8);
}

// Held until the process ends.
void KeepNativeNames() {
    // Calling this again has no effect, and the object is never freed.
    if (windows::keptNames == nullptr) windows::keptNames = new NativeNames<std::wstring>();
}

}  // namespace kestrane
