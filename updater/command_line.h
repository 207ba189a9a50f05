#pragma once

namespace kestrane {

constexpr int kFileNameCapacity = 260;

struct CommandLineOptions {
    char fileName[kFileNameCapacity] = {};
    bool listMode = false;
    bool checksumMode = false;
    bool verbose = false;
    // A file name argument did not fit fileName; it is refused rather than cut, since a cut name
    // could open another file.
    bool fileNameTooLong = false;
};

// The process-wide options, filled once by ParseCommandLine.
extern CommandLineOptions commandLineOptions;

// Scans the arguments after the program path. Returns false when help was asked for (-H or -h);
// the scan stops there.
bool ParseCommandLine(int argc, const char* const* argv);

}  // namespace kestrane
