#include "common/compose_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane {
namespace {

struct ComposeCase {
    const char* path;
    const char* drive;
    const char* folder;
    const char* baseName;
    const char* extension;
    const char* expected;
};

TEST(ComposePath, RebuildsWithReplacedParts) {
    const ComposeCase cases[] = {
        {"C:\\Game\\data.bin", nullptr, nullptr, nullptr, ".old", "C:\\Game\\data.old"},
        {"C:\\Game\\data.bin", nullptr, nullptr, "", "", "C:\\Game\\"},
        {"update", nullptr, nullptr, nullptr, ".exe", "update.exe"},
        {"update", nullptr, nullptr, "", "", ""},
        {"D:\\name.with.dots.txt", nullptr, nullptr, nullptr, "", "D:\\name.with.dots"},
        {"D:\\name.with.dots.txt", nullptr, nullptr, "x", nullptr, "D:\\x.txt"},
        {"a.bin", nullptr, "C:\\Dir", nullptr, nullptr, "C:\\Dir\\a.bin"},
        {"a.bin", nullptr, nullptr, nullptr, "old", "a.old"},
        {"sub\\file.bin", nullptr, nullptr, nullptr, ".old", "sub\\file.old"},
        {"./build/bin/updater", nullptr, nullptr, "", "", "./build/bin/"},
        {"dir.v2\\file", nullptr, nullptr, nullptr, ".exe", "dir.v2\\file.exe"},
        {"E:file.txt", nullptr, nullptr, "", "", "E:"},
        {"C:\\Game\\data.bin", "", nullptr, nullptr, nullptr, "\\Game\\data.bin"},
    };
    for (const ComposeCase& c : cases) {
        char out[kPathCapacity];
        EXPECT_TRUE(ComposePath(out, c.path, c.drive, c.folder, c.baseName, c.extension));
        EXPECT_EQ(std::string(out), c.expected) << c.path;
    }
}

TEST(ComposePath, JudgesDoubleByteCharactersWhole) {
    // 0x95 0x5C is one character whose second byte looks like a backslash.
    const std::string folderChar = "\x95\x5C";
    char out[kPathCapacity];
    // The folder ends with that character, not with a separator: a backslash is added.
    ComposePath(out, "x.bin", nullptr, ("C:\\" + folderChar).c_str(), nullptr, nullptr);
    EXPECT_EQ(std::string(out), "C:\\" + folderChar + "\\x.bin");
    // The trail byte does not split the name into folder and base name.
    ComposePath(out, (folderChar + ".txt").c_str(), nullptr, nullptr, nullptr, ".old");
    EXPECT_EQ(std::string(out), folderChar + ".old");
    ComposePath(out, ("a\\" + folderChar + "b.dat").c_str(), nullptr, nullptr, "", "");
    EXPECT_EQ(std::string(out), "a\\");
}

TEST(ComposePath, OutputMayBeTheInputBuffer) {
    char buffer[kPathCapacity] = "C:\\Game\\data.bin";
    ComposePath(buffer, buffer, nullptr, nullptr, nullptr, ".old");
    EXPECT_STREQ(buffer, "C:\\Game\\data.old");
}

TEST(ComposePath, CutsAnOverlongResultAndSaysSo) {
    std::string name(254, 'a');
    name += ".bin";  // 258 bytes: the base name part alone fills 254
    char out[kPathCapacity];
    EXPECT_FALSE(ComposePath(out, name.c_str(), nullptr, nullptr, nullptr, ".old"));
    EXPECT_EQ(std::string(out).size(), 255u);
    std::string fits(240, 'b');
    EXPECT_TRUE(ComposePath(out, (fits + ".bin").c_str(), nullptr, nullptr, nullptr, ".old"));
    EXPECT_EQ(std::string(out), fits + ".old");
    // A cut never ends in the first byte of a double-byte character.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\x88\xA0";
    EXPECT_FALSE(ComposePath(out, wide.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(out).size() % 2, 0u);
}

}  // namespace
}  // namespace kestrane
