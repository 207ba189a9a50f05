// The entry point of a windowed program on POSIX: main hands over to WinMain.
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/program.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    // A program started through PATH has a bare name as argv[0]; Windows would give its full path.
    std::string self;
    if (argc > 0 && std::strchr(argv[0], '/') == nullptr &&
        kestrane::posix::OwnExecutablePath(self)) {
        arguments[0] = self.data();
    }
    kestrane::posix::SetCommandLineFromArguments(static_cast<int>(arguments.size()),
                                                 arguments.data());
    return WinMain(nullptr, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
