// The entry point of a windowed program on POSIX: main hands over to WinMain.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/win_main.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    // A program started through PATH has a bare name as argv[0]; Windows would give its full path.
    std::string self;
    if (argc > 0 && std::strchr(argv[0], '/') == nullptr) {
        char native[4096];
        ssize_t length = readlink("/proc/self/exe", native, sizeof native - 1);
        if (length > 0) {
            self.assign(native, static_cast<std::size_t>(length));
            arguments[0] = self.data();
        }
    }
    kestrane::posix::SetCommandLineFromArguments(static_cast<int>(arguments.size()),
                                                 arguments.data());
    return WinMain(nullptr, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
