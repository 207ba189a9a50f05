#pragma once

namespace kestrane::posix {

// Keeps the program's arguments as the command line that GetCommandLineA returns. The first one is
// the program path, taken from the kernel when the program was found through PATH.
void SetCommandLineFromArguments(int argc, char** argv);

}  // namespace kestrane::posix
