#pragma once
#include <string>
#include <vector>

namespace kestrane {

// The program's arguments as code page 932 text, the program path first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kestrane
