#include "common/player_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrane {
namespace {

// The printf conversions of a text, in order ("%s", "%llu"; "%%" is none).
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() &&
               std::string("diouxXsScfeEgGp").find(text[end]) == std::string::npos)
            ++end;
        found.push_back(text.substr(i, end + 1 - i));
        i = end;
    }
    return found;
}

// A translation is only safe when it takes the same arguments as the text it replaces: a
// placeholder missing, added or of another kind would print garbage or crash.
TEST(PlayerTexts, EveryLanguageTakesTheSamePlaceholdersInTheSameOrder) {
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < kPlayerTextCount; ++i) {
        const PlayerTextEntry& entry = EntryOf(static_cast<PlayerText>(i));
        ASSERT_NE(entry.identifier, nullptr) << i;
        EXPECT_TRUE(identifiers.insert(entry.identifier).second) << entry.identifier;
        EXPECT_FALSE(std::string(entry.english).empty()) << entry.identifier;
        EXPECT_EQ(Placeholders(entry.japanese), Placeholders(entry.english)) << entry.identifier;
        // English is plain ASCII: every console and font shows it.
        for (unsigned char c : std::string(entry.english)) EXPECT_LT(c, 0x80) << entry.identifier;
    }
    EXPECT_EQ(Placeholders("%llu bytes, 100%% of [%s]"), (std::vector<std::string>{"%llu", "%s"}));
}

TEST(PlayerTexts, TheChoiceNamesTheLanguage) {
    struct Case {
        const char* choice;
        bool displayIsJapanese;
        Language expected;
    };
    const Case cases[] = {
        {"ja", false, Language::kJapanese},  {"en", true, Language::kEnglish},
        {"auto", true, Language::kJapanese}, {"auto", false, Language::kEnglish},
        {"", false, Language::kJapanese},    {"de", false, Language::kJapanese},
    };
    // The system is asked only for "auto".
    bool (*const japanese)() = [] { return true; };
    bool (*const other)() = [] { return false; };
    bool (*const notAsked)() = [] {
        ADD_FAILURE() << "the display language asked for a choice that is not auto";
        return false;
    };
    for (const Case& c : cases) {
        const bool automatic = std::string(c.choice) == "auto";
        EXPECT_EQ(LanguageOfChoice(c.choice, !automatic            ? notAsked
                                             : c.displayIsJapanese ? japanese
                                                                   : other),
                  c.expected)
            << c.choice << " " << c.displayIsJapanese;
    }
    SpeakLanguage(Language::kEnglish);
    EXPECT_STREQ(TextOf(PlayerText::kErrorCaption), "Error");
    SpeakLanguage(Language::kJapanese);
    EXPECT_STREQ(TextOf(PlayerText::kErrorCaption), "\x83\x47\x83\x89\x81\x5B");  // エラー
}

}  // namespace
}  // namespace kestrane
