/*
 * Answers questions about the running program from what Linux provides: the executable the kernel
 * started, its arguments and image name in code page 932, and whether the locale asks for
 * Japanese. It can also make a program's own folder the working folder.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/compose_path.h"
#include "platform/arguments.h"
#include "platform/display_language.h"
#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/posix/program.h"
#include "platform/process_image.h"

namespace kestrane {

bool posix::OwnExecutablePath(std::string& path) {
    char native[4096];
    ssize_t length = readlink("/proc/self/exe", native, sizeof native);
    // readlink adds no NUL and cuts a long target silently, so a length that fills the buffer may
    // be a cut path and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof native) return false;
    path.assign(native, static_cast<std::size_t>(length));
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(posix::Utf8ToCp932(argv[i]));
    return arguments;
}

// An ELF program carries no ".exe": the image is the executable the kernel started, which also
// holds when the program was found through PATH.
bool GetOwnImageName(const char* /*programPath*/, char* imageName) {
    std::string native, cp932;
    if (!posix::OwnExecutablePath(native)) return false;
    if (!posix::Utf8ToCp932Strict(native, cp932)) {
        // A folder code page 932 cannot hold: the executable by its own name, when the working
        // folder is the one it is in.
        const std::size_t separator = native.rfind('/');
        char here[4096];
        // Both folders go through realpath so that links or "." parts cannot make one folder look
        // like two.
        if (separator == std::string::npos || getcwd(here, sizeof here) == nullptr) return false;
        char* folder = realpath(native.substr(0, separator + 1).c_str(), nullptr);
        char* working = realpath(here, nullptr);
        const bool inWorkingFolder =
            folder != nullptr && working != nullptr && std::strcmp(folder, working) == 0;
        std::free(folder);
        std::free(working);
        if (!inWorkingFolder || !posix::Utf8ToCp932Strict(native.substr(separator + 1), cp932))
            return false;
    }
    // The copy takes size + 1 bytes with its NUL, so the name must be shorter than kPathCapacity.
    if (cp932.size() >= kPathCapacity) return false;
    std::memcpy(imageName, cp932.c_str(), cp932.size() + 1);
    return true;
}

bool DisplayLanguageIsJapanese() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable that is set decides: LC_ALL=C with LANG=ja_JP gives false.
        if (value != nullptr && *value != '\0') return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

bool EnterNativeProgramFolder(const char* nativeProgramPath) {
    const std::string_view path(nativeProgramPath);
    const std::size_t separator = path.find_last_of("/\\");
    // A bare name such as "tool" has no folder to enter, and the working folder stays as it is.
    if (separator == std::string_view::npos) return true;
    std::string folder;
    // Keeping the separator in the folder means "/tool" maps "/", not an empty path.
    return posix::MapUtf8Path(std::string(path.substr(0, separator + 1)), folder) &&
           chdir(folder.c_str()) == 0;
}

}  // namespace kestrane
