#include <unistd.h>

#include <cstring>

#include "common/compose_path.h"
#include "platform/arguments.h"
#include "platform/posix/text_codec.h"
#include "platform/posix/program.h"
#include "platform/process_image.h"

namespace kestrane {

bool posix::OwnExecutablePath(std::string& path) {
    char native[4096];
    ssize_t length = readlink("/proc/self/exe", native, sizeof native);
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
    if (!posix::OwnExecutablePath(native) || !posix::Utf8ToCp932Strict(native, cp932)) return false;
    if (cp932.size() >= kPathCapacity) return false;
    std::memcpy(imageName, cp932.c_str(), cp932.size() + 1);
    return true;
}

}  // namespace kestrane
