#include "common/native_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

// The system's text is written here as ASCII with '#' for the character code page 932 cannot
// hold ('ë' of a player's name), so that each case reads as what it restores.
using Names = NativeNames<std::string>;

std::vector<Names::Character> Characters(const std::string& system) {
    std::vector<Names::Character> characters;
    for (char c : system) {
        if (c == '#' || c == '%')
            characters.push_back({kUnheldCharacter, c == '#' ? "\xC3\xAB" : "\xC3\xA9"});
        else
            characters.push_back({std::string(1, c), std::string(1, c)});
    }
    return characters;
}

std::string Marked(const std::string& system) {
    std::string marked;
    for (char c : system)
        marked += c == '#' || c == '%' ? std::string(kUnheldCharacter) : std::string(1, c);
    return marked;
}

// Plain code page 932 text converts as itself; a '!' stands for a byte that does not convert.
bool Convert(std::string_view text, std::string& out) {
    if (text.find('!') != std::string_view::npos) return false;
    out = text;
    return true;
}

std::string Native(const std::string& system) {
    std::string native;
    for (char c : system)
        native += c == '#' ? "\xC3\xAB" : c == '%' ? "\xC3\xA9" : std::string(1, c);
    return native;
}

TEST(NativeNames, MarkedTextsReachTheSystemWithTheirOwnCharacters) {
    struct Case {
        const char* what;
        std::vector<std::string> remembered;  // oldest first
        std::string text;                     // '#', '%': the marked character
        bool restored;
        std::string expected;  // in the same notation
    };
    const Case cases[] = {
        {"the folder itself", {"D:\\Zo#\\Game"}, "D:\\Zo#\\Game", true, "D:\\Zo#\\Game"},
        {"a name composed from it",
         {"D:\\Zo#\\Game"},
         "D:\\Zo#\\Game\\update.exe",
         true,
         "D:\\Zo#\\Game\\update.exe"},
        {"its folder alone", {"D:\\Zo#\\Game"}, "D:\\Zo#\\", true, "D:\\Zo#\\"},
        {"inside a command line",
         {"D:\\Zo#\\Game"},
         "\"D:\\Zo#\\Game\\update.exe\" -v",
         true,
         "\"D:\\Zo#\\Game\\update.exe\" -v"},
        {"two names in one text",
         {"C:\\Jos%", "D:\\Zo#"},
         "C:\\Jos%\\a D:\\Zo#\\b",
         true,
         "C:\\Jos%\\a D:\\Zo#\\b"},
        // The same marked form for two names: the one the program met last (the folder the
        // player typed after the registry's) is the one it hands back.
        {"the latest of two alike", {"D:\\Zo#", "D:\\Zo%"}, "D:\\Zo#\\x", true, "D:\\Zo%\\x"},
        {"a name never met", {"D:\\Zo#"}, "E:\\Zo#", false, ""},
        {"a marked character past the remembered one", {"D:\\Zo#"}, "D:\\Zo#\\B#", false, ""},
        {"nothing remembered", {}, "D:\\Zo#", false, ""},
        {"a rest that does not convert", {"D:\\Zo#"}, "D:\\Zo#\\!", false, ""},
    };
    for (const Case& c : cases) {
        Names names;
        for (const std::string& r : c.remembered) names.Remember(Characters(r));
        std::string native = "unchanged";
        EXPECT_EQ(names.Restore(Marked(c.text), Convert, native), c.restored) << c.what;
        EXPECT_EQ(native, c.restored ? Native(c.expected) : "unchanged") << c.what;
    }
}

TEST(NativeNames, KeepsTheLatestSixtyFourTexts) {
    Names names;
    for (int i = 0; i < 65; ++i) names.Remember(Characters("D:\\" + std::to_string(i) + "#"));
    std::string native;
    EXPECT_FALSE(names.Restore(Marked("D:\\0#"), Convert, native));
    EXPECT_TRUE(names.Restore(Marked("D:\\1#"), Convert, native));
    EXPECT_TRUE(names.Restore(Marked("D:\\64#"), Convert, native));
    EXPECT_EQ(native, Native("D:\\64#"));
}

}  // namespace
}  // namespace kestrane
