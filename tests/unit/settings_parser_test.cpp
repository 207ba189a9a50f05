// The settings reader: sections, entries, strings, integers and lists, and never a byte past the
// end of the text.
#include "patcher/settings_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/cp932.h"
#include "patcher/launcher_settings.h"
#include "patcher/launcher_state.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

std::string DumpNode(const SettingsNode& node);

std::string DumpChildren(const SettingsNode& node) {
    std::string out;
    for (int i = 0; i < node.ItemCount(); ++i) {
        if (i > 0) out += ' ';
        out += DumpNode(*node.ItemAt(i));
    }
    return out;
}

// name=value, where a value is 'string', an integer, or {elements}.
std::string DumpNode(const SettingsNode& node) {
    std::string out = node.name != nullptr ? std::string(node.name) + "=" : "";
    if (node.kind & SettingsNode::kList) out += "{" + DumpChildren(node) + "}";
    if (node.kind & SettingsNode::kString) out += "'" + std::string(node.text) + "'";
    if (node.kind & SettingsNode::kInteger) out += std::to_string(node.integer);
    return out;
}

// Every section as [name]{entries}, in file order, found through the lookups.
std::string Dump(const char* text) {
    SettingsParser parser;
    EXPECT_EQ(parser.Parse(text), 1);
    std::string out;
    for (const char* name : {"SETUP", "setup", "other", "SETUP]", "a"}) {
        if (SettingsNode* section = parser.FindSection(name)) {
            out += std::string(out.empty() ? "" : " ") + name + ":[" + section->text + "]{" +
                   DumpChildren(*section) + "}";
        }
    }
    return out;
}

// Parses a copy of text that ends exactly at its NUL, so that reading past it is caught under
// AddressSanitizer.
std::string DumpExact(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return Dump(copy.get());
}

TEST(SettingsParser, ReadsSectionsEntriesAndValues) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        // Names, '=' optional, commas and line breaks are separators, comments run to the line end.
        {"[SETUP CAPTION = 'x' ]", "SETUP:[SETUP]{CAPTION='x'} setup:[SETUP]{CAPTION='x'}"},
        {"[a CAPTION 'Setup', CAPTION='Setup' CAPTION 'Setup',]",
         "a:[a]{CAPTION='Setup' CAPTION='Setup' CAPTION='Setup'}"},
        {"[a X = 'v' ; note ] 'y'\n Y = 'in;side' ]", "a:[a]{X='v' Y='in;side'}"},
        {"[a s='say \"hi\"' t=\"it's\"]", "a:[a]{s='say \"hi\"' t='it's'}"},
        {"[a n=42 m=-7 k= - 5 ]", "a:[a]{n=42 m=-7 k=0 5}"},
        {"[a n=4294967297 ]", "a:[a]{n=1}"},
        {"[a 'u' 12 {1 'x' {y=2}} ]", "a:[a]{'u' 12 {1 'x' {y=2}}}"},
        {"[a D={'one' 'two'} ]", "a:[a]{D={'one' 'two'}}"},
        {"[a B-c_1='x' ]", "a:[a]{B-c_1='x'}"},
        // Something that is not a value drops the entry and that character.
        {"[a X=] Y='y' ]", "a:[a]{Y='y'}"},  // the ']' went with X
        {"[a X=* Y='y' ]", "a:[a]{Y='y'}"},
        {"[a * ? 'z' ]", "a:[a]{'z'}"},
        // The name ends only at a separator.
        {"[SETUP]\nX='1' ]", "SETUP]:[SETUP]]{X='1'}"},
        {"[ SETUP\nX='1']", "SETUP:[SETUP]{X='1'} setup:[SETUP]{X='1'}"},
        // Free text at the top level is dropped; '%' ends the file.
        {"free text [a X='1'] more % [SETUP X='2']", "a:[a]{X='1'}"},
        {"%[SETUP X='1']", ""},
        {"; only a comment [SETUP X='1']", ""},
        // The first of two sections or two entries of one name is found.
        {"[a X='1'] [A X='2']", "a:[a]{X='1'}"},
        // Bytes above 0x7F are never letters: a name cannot start with one.
        {"[a \x82\xA0='x' Y='y']", "a:[a]{'x' Y='y'}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Dump(c.text), c.dump) << c.text;
}

TEST(SettingsParser, StopsAtTheEndOfTheTextInEveryOpenConstruct) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"[a", "a:[a]{}"},
        {"[a X='1'", "a:[a]{X='1'}"},
        {"[a X='unclosed", "a:[a]{X='unclosed'}"},
        {"[a X={'1' {2", "a:[a]{X={'1' {2}}}"},
        {"[a X=", "a:[a]{}"},
        {"[a X", "a:[a]{}"},
        {"[a X=-", "a:[a]{X=0}"},
        {"[a X=12", "a:[a]{X=12}"},
        {"[a X=1 ; comment", "a:[a]{X=1}"},
        {"[", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpExact(c.text), c.dump) << c.text;
}

TEST(SettingsParser, CutsLongNamesAndStringsAt79Bytes) {
    std::string name(100, 'N');
    std::string value(200, 'v');
    SettingsParser parser;
    parser.Parse(("[" + std::string(90, 's') + " " + name + "='" + value + "' ]").c_str());
    SettingsNode* section = parser.FindSection(std::string(79, 's').c_str());
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->ItemCount(), 1);
    EXPECT_EQ(std::string(section->ItemAt(0)->name), std::string(79, 'N'));
    EXPECT_EQ(std::string(section->ItemAt(0)->text), std::string(79, 'v'));
    EXPECT_EQ(section->FindKey(std::string(79, 'n').c_str()), section->ItemAt(0));
    EXPECT_EQ(section->ItemAt(1), nullptr);
    EXPECT_EQ(section->ItemAt(-1), nullptr);
}

const char kSample[] =
    "; settings of the update launcher\r\n"
    "[SETUP\r\n"
    "CAPTION = 'Product update'\r\n"
    "REGISTRY_KEY = 'SOFTWARE\\Example\\Product'\r\n"
    "REGISTRY_NAME = 'InstallDir'\r\n"
    "DEFAULT_DIR = 'C:\\Example\\Product'\r\n"
    "DESC = {\r\n"
    "'This update brings the product to its latest version.'\r\n"
    "'Choose the folder in which the product is installed.'\r\n"
    "}\r\n"
    "PATCH = 'update.exe'\r\n"
    "]\r\n";

TEST(LauncherSettings, TakesTheSixValuesOfTheFirstSetupSection) {
    LauncherSettings settings{};
    ASSERT_TRUE(ExtractLauncherSettings(kSample, settings));
    EXPECT_STREQ(settings.caption, "Product update");
    EXPECT_STREQ(settings.registryKey, "SOFTWARE\\Example\\Product");
    EXPECT_STREQ(settings.registryName, "InstallDir");
    EXPECT_STREQ(settings.defaultFolder, "C:\\Example\\Product");
    EXPECT_STREQ(settings.description,
                 "This update brings the product to its latest version.\n"
                 "Choose the folder in which the product is installed.\n");
    EXPECT_STREQ(settings.updaterName, "update.exe");

    // Lower-case names, a DESC without elements, and one line with commas.
    ASSERT_TRUE(ExtractLauncherSettings(
        "[setup caption='c', registry_key='k', registry_name='n', default_dir='d', desc='x', "
        "patch='p.exe'] [SETUP CAPTION='second']",
        settings));
    EXPECT_STREQ(settings.caption, "c");
    EXPECT_STREQ(settings.description, "");
}

TEST(LauncherSettings, RefusesAFileThatLacksAValueOrHasOneOfTheWrongKind) {
    const char* texts[] = {
        "",
        "[OTHER CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH='p']",
        "[SETUP REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH='p']",
        "[SETUP CAPTION=1 REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH='p']",
        "[SETUP CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' PATCH='p']",
        "[SETUP CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={'a' 2} "
        "PATCH='p']",
        "[SETUP CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH={}]",
        "[SETUP] CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH='p']",
    };
    for (const char* text : texts) {
        LauncherSettings settings{};
        EXPECT_FALSE(ExtractLauncherSettings(text, settings)) << text;
    }
}

// The updater is copied, run and deleted under PATCH in the chosen folder: only a plain file name
// keeps all three there.
TEST(LauncherSettings, PatchMustBeAPlainFileName) {
    const std::string head =
        "[SETUP CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' DESC={} PATCH=";
    for (const char* patch : {"'..\\doc.txt'", "'sub/u.exe'", "'\\u.exe'", "'C:u.exe'",
                              "'C:\\u.exe'", "'\\\\server\\u.exe'", "'..'", "'.'", "'. .'", "''",
                              "'AUX'", "'con.exe'", "'Com1.exe'", "'nul .txt'"}) {
        LauncherSettings settings{};
        EXPECT_FALSE(ExtractLauncherSettings((head + patch + "]").c_str(), settings)) << patch;
    }
    // 表 ends in the byte 0x5C, which is no separator inside the character.
    for (const std::string& patch :
         {std::string("'update.exe'"), std::string("'..update.exe'"), std::string("'com10.exe'"),
          "'" + test::Cp932(u8"表.exe") + "'"}) {
        LauncherSettings settings{};
        EXPECT_TRUE(ExtractLauncherSettings((head + patch + "]").c_str(), settings)) << patch;
    }
}

// No input of any size crashes the reader or takes long: nesting deeper than the reader goes makes
// the text unusable, and long lists are walked once.
TEST(SettingsParser, DeepNestingIsUnusableAndLongListsAreRead) {
    std::string deep = "[SETUP X=" + std::string(100000, '{');
    SettingsParser parser;
    parser.Parse(deep.c_str());
    EXPECT_TRUE(parser.Unusable());
    parser.Parse("[SETUP X={{{{}}}}]");
    EXPECT_FALSE(parser.Unusable()) << "a fresh text is judged afresh";
    std::string nested = "[SETUP X=" + std::string(SettingsParser::kMaxDepth, '{') +
                         std::string(SettingsParser::kMaxDepth, '}') + "]";
    parser.Parse(nested.c_str());
    EXPECT_FALSE(parser.Unusable()) << "as deep as the reader goes is still settings";

    std::string many = "[SETUP ";
    for (int i = 0; i < 200000; ++i)
        many += "K" + std::to_string(i) + "=" + std::to_string(i) + " ";
    many += "DESC={";
    for (int i = 0; i < 200000; ++i) many += "'d' ";
    many += "} CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' PATCH='p.exe']";
    LauncherSettings settings{};
    ASSERT_TRUE(ExtractLauncherSettings(many.c_str(), settings));
    EXPECT_STREQ(settings.updaterName, "p.exe");
    parser.Parse(many.c_str());
    const SettingsNode* found = parser.FindSection("SETUP")->FindKey("K199999");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->integer, 199999);
}

TEST(LauncherSettings, CutsALongDescriptionAtACharacterBoundary) {
    // 20 elements of 79 bytes: 1600 bytes with their line feeds, more than the 1023 that fit.
    std::string text =
        "[SETUP CAPTION='c' REGISTRY_KEY='k' REGISTRY_NAME='n' DEFAULT_DIR='d' "
        "PATCH='p' DESC={";
    std::string element = std::string(78, '\x82') + "x";  // 39 double-byte characters and x
    for (int i = 0; i < 20; ++i) text += " '" + element + "'";
    text += "}]";
    LauncherSettings settings{};
    ASSERT_TRUE(ExtractLauncherSettings(text.c_str(), settings));
    std::size_t length = std::strlen(settings.description);
    EXPECT_LE(length, 1023u);
    EXPECT_GT(length, 1000u);
    EXPECT_EQ(Cp932PrefixLength(settings.description, length), length);  // no half character
    EXPECT_EQ(std::string(settings.description, 80), element + "\n");
}

TEST(LauncherSettings, LoadReadsTheFileOrReportsThatItCannotBeOpened) {
    test::TempDir dir;
    EXPECT_EQ(LoadLauncherSettings((dir / "patcher.ini").c_str()), 0);
    test::WriteText(dir / "patcher.ini", kSample);
    launcher = LauncherState{};
    ASSERT_EQ(LoadLauncherSettings((dir / "patcher.ini").c_str()), 1);
    EXPECT_STREQ(launcher.settings.updaterName, "update.exe");
}

}  // namespace
}  // namespace kestrane
