/*
 * Fills the process-wide options from argv in one pass: arguments starting with a dash set flags,
 * and the first other argument becomes the file name.
 */
#include "updater/command_line.h"

#include <cstring>

namespace kestrane {

CommandLineOptions commandLineOptions;

bool ParseCommandLine(int argc, const char* const* argv) {
    CommandLineOptions& options = commandLineOptions;
    options.fileName[0] = '\0';
    bool haveFileName = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            // Only the character after the dash is looked at, so "-file" counts as -f and
            // "-verbose" as -v.
            switch (argument[1]) {
                case 'F':
                case 'f':
                    options.listMode = true;
                    break;
                case 'H':
                case 'h':
                    return false;
                case 'I':
                case 'i':
                    options.checksumMode = true;
                    break;
                case 'V':
                case 'v':
                    options.verbose = true;
                    break;
                default:
                    break;  // unknown options and a lone "-" are ignored
            }
            continue;
        }
        // Only the first file name argument counts, even when it was too long; later ones are
        // skipped.
        if (haveFileName) continue;
        haveFileName = true;
        std::size_t length = std::strlen(argument);
        // The name must fit together with its NUL: with 260 bytes, a 259-character name fits and a
        // 260-character one is refused.
        if (length >= sizeof options.fileName) {
            options.fileNameTooLong = true;
            continue;
        }
        std::memcpy(options.fileName, argument, length + 1);
    }
    return true;
}

}  // namespace kestrane
