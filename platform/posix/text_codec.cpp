#include "platform/posix/text_codec.h"

#include <iconv.h>

#include <cerrno>

#include "common/cp932.h"
#include "common/native_names.h"
#include "platform/native_names.h"

namespace kestrane::posix {
namespace {

// One descriptor per direction and thread, opened once: opening one costs far more than
// converting a line, and the programs convert every name and every line of output.
iconv_t DescriptorFor(const char* to, const char* from) {
    struct Cached {
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
        ~Cached() {
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    };
    thread_local Cached toUtf8, toCp932;
    Cached& cached = std::string_view(to) == "UTF-8" ? toUtf8 : toCp932;
    if (cached.cd == reinterpret_cast<iconv_t>(-1)) cached.cd = iconv_open(to, from);
    return cached.cd;
}

// Runs iconv over text; on an unconvertible sequence either fails (replacement empty) or emits the
// replacement and skips one input byte.
bool Convert(const char* to, const char* from, std::string_view text, std::string& out,
             std::string_view replacement) {
    out.clear();
    if (text.empty()) return true;
    iconv_t cd = DescriptorFor(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every text
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char chunk[1024];
    bool ok = true;
    while (inLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk, dst - chunk);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (replacement.empty()) {
            ok = false;
            break;
        }
        out.append(replacement);
        // Skip the whole offending UTF-8 sequence, or one byte of other input.
        size_t skip = 1;
        if (std::string_view(from) == "UTF-8") {
            while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        } else if (std::string_view(in, inLeft).starts_with(kUnheldCharacter)) {
            skip = sizeof kUnheldCharacter - 1;  // one character that had no form here
        }
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return ok;
}

// Well-formed UTF-8: lead bytes with their continuation bytes (overlong forms and surrogates are
// left to the converter, which refuses them).
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC2 ? 2
                                                  : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Set when the program keeps the names code page 932 cannot hold.
NativeNames<std::string>* keptNames = nullptr;

// text (UTF-8, converted to `marked`) character by character, for keptNames.
void Remember(std::string_view text) {
    std::vector<NativeNames<std::string>::Character> characters;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        while (i + length < text.size() &&
               (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        const std::string_view one = text.substr(i, length);
        std::string cp932;
        if (!Convert("CP932", "UTF-8", one, cp932, {})) cp932 = kUnheldCharacter;
        characters.push_back({cp932, std::string(one)});
        i += length;
    }
    keptNames->Remember(std::move(characters));
}

}  // namespace

std::string Cp932ToUtf8(std::string_view text) {
    std::string out;
    if (!Cp932ToUtf8Strict(text, out)) Convert("UTF-8", "CP932", text, out, "\xEF\xBF\xBD");
    return out;
}

std::string Utf8ToCp932(std::string_view text) {
    std::string out;
    if (!Convert("CP932", "UTF-8", text, out, {})) {
        Convert("CP932", "UTF-8", text, out, kUnheldCharacter);
        if (keptNames != nullptr) Remember(text);
    }
    return out;
}

bool Cp932ToUtf8Strict(std::string_view text, std::string& out) {
    if (Convert("UTF-8", "CP932", text, out, {})) return true;
    const auto strict = [](std::string_view rest, std::string& utf8) {
        return Convert("UTF-8", "CP932", rest, utf8, {});
    };
    return keptNames != nullptr && keptNames->Restore(text, strict, out);
}

bool Utf8ToCp932Strict(std::string_view text, std::string& out) {
    return Convert("CP932", "UTF-8", text, out, {});
}

}  // namespace kestrane::posix

std::string kestrane::Utf8TextToCp932(std::string_view utf8) {
    return posix::IsUtf8(utf8) ? posix::Utf8ToCp932(utf8) : std::string(utf8);
}

// Held until the process ends.
void kestrane::KeepNativeNames() {
    if (posix::keptNames == nullptr) posix::keptNames = new NativeNames<std::string>();
}
