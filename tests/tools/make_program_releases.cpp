// Writes two releases of a made-to-measure 32-bit PE program (a function inserted, globals added)
// as FOLDER/1/prog.exe and FOLDER/2/prog.exe, for the Windows tests of predicted references.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/synthetic_image.h"
#include "tests/support/test_support.h"

using namespace kestrane::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_program_releases FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder + "/1");
    std::filesystem::create_directories(folder + "/2");
    WriteBytes(folder + "/1/prog.exe",
               SyntheticImage({.kind = ImageKind::kPe32, .relocations = true}));
    WriteBytes(
        folder + "/2/prog.exe",
        SyntheticImage(
            {.kind = ImageKind::kPe32, .insertedAt = 120, .globalsAdded = 2, .relocations = true}));
    return 0;
}
