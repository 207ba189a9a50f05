#pragma once
// patchbuild's command line as parsed, and how each of its commands reports: the usage, a failure,
// a file that cannot be written.
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "tools/output_file.h"

namespace kestrane {

struct Arguments {
    std::string output;
    std::vector<std::string> labels;
    std::vector<std::string> positional;
    std::string attachImage;
    std::string launcherSettings;  // --check-launcher-settings FILE
    bool json = false;             // --json with --status
    std::string
        language;  // --language with --attach: "ja", "en" or "auto"; empty keeps the image's
    std::string detachImage;
    bool direct = false;
    bool repair = false;
    bool keepRemoved = false;
    std::string statusArchive;
    PayloadForm form = kPlainForm;
};

// The parsed command line, or the exit code of a command line that asks for help or is wrong.
struct ParsedArguments {
    Arguments args;
    int exitCode = -1;  // -1 when there is a command to run
};
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// Each prints its message (the usage after a usage error) and returns the exit code.
int UsageError(const std::string& message);
int Fail(const std::string& message);

// "cannot write 'name'", with the reason the system gave when it gave one; nothing is left.
std::string CannotWrite(const std::string& name, const OutputFile& out,
                        const char* otherwise = nullptr);

// A code page 932 text as UTF-8, for patchbuild's own lines.
std::string Utf8Of(const std::string& cp932);

}  // namespace kestrane
