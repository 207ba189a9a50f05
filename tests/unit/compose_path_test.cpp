#include "common/compose_path.h"

#include "common/file_names.h"
#include "tests/support/test_support.h"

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

namespace kestrane {
namespace {

// Names that Windows finds as one file have one key; names it tells apart keep theirs. Judged by
// characters: a double-byte character folds only as a whole, never a byte inside it.
TEST(FileNameKey, IsOneForEveryNameOfTheSameFile) {
    const std::pair<const char8_t*, const char8_t*> same[] = {
        {u8"a.txt", u8"A.TXT"},     {u8"a.txt", u8"a.txt."},
        {u8"a.txt", u8"a.txt . ."}, {u8"sub\\a.txt", u8"SUB/./a.txt"},
        {u8"Ａ.txt", u8"ａ.txt"},   {u8"ΣΑΩ.txt", u8"σαω.txt"},
        {u8"ДЁЯ.dat", u8"дёя.dat"}, {u8"ОП.dat", u8"оп.dat"},
        {u8"Ⅳ.txt", u8"ⅳ.txt"},     {u8"表\\能.bin", u8"表/能.bin"},
    };
    for (const auto& [a, b] : same) {
        const std::string na = test::Cp932(a), nb = test::Cp932(b);
        EXPECT_EQ(FileNameKey(na.c_str()), FileNameKey(nb.c_str()))
            << test::Utf8(a) << " / " << test::Utf8(b);
    }
    const std::pair<const char8_t*, const char8_t*> different[] = {
        {u8"ア.txt", u8"ヂ.txt"},  // 83 41 and 83 61: the second bytes are 'A' and 'a'
        {u8"ｱ.txt", u8"ア.txt"},  {u8"a.txt", u8"a_txt"},
        {u8"sub\\a", u8"suba"},   {u8"ソ.txt", u8"ソ\\.txt"},
    };
    for (const auto& [a, b] : different) {
        const std::string na = test::Cp932(a), nb = test::Cp932(b);
        EXPECT_NE(FileNameKey(na.c_str()), FileNameKey(nb.c_str()))
            << test::Utf8(a) << " / " << test::Utf8(b);
    }
}

TEST(WindowsCanHoldName, RefusesWhatWindowsDropsOrForbids) {
    for (const char8_t* held :
         {u8"a.txt", u8"sub\\a.txt", u8"表", u8"ソ\\能.bin", u8".profile", u8"a b.txt"}) {
        EXPECT_TRUE(WindowsCanHoldName(test::Cp932(held).c_str())) << test::Utf8(held);
    }
    for (const char8_t* refused :
         {u8"a.txt.", u8"a.txt ", u8"sub.\\a.txt", u8"sub \\a.txt", u8"a?.txt", u8"a*.txt", u8"a<b",
          u8"a>b", u8"a|b", u8"a\"b", u8"setup.exe:Zone.Identifier", u8"a\tb", u8"a\x7f"}) {
        EXPECT_FALSE(WindowsCanHoldName(test::Cp932(refused).c_str())) << test::Utf8(refused);
    }
}

}  // namespace
}  // namespace kestrane
