#pragma once
// The running program as the POSIX layer knows it: its command line and its executable.
#include <string>

namespace kestrane::posix {

// Keeps the arguments, joined with Windows quoting, as the command line GetCommandLineA returns.
void SetCommandLineFromArguments(int argc, char** argv);

// The native path of the running program's executable, as the kernel started it.
bool OwnExecutablePath(std::string& path);

}  // namespace kestrane::posix
