// The launcher's command-line tokenizer, with response files.
#include "patcher/argument_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrane {
namespace {

std::vector<std::string> Tokens(const std::string& commandLine) {
    ArgumentReader reader(commandLine.c_str());
    std::vector<std::string> tokens;
    while (const char* token = reader.Next()) tokens.push_back(token);
    EXPECT_EQ(reader.Next(), nullptr);  // none stays none
    return tokens;
}

using Words = std::vector<std::string>;

TEST(ArgumentReader, SplitsTheCommandLine) {
    struct Case {
        const char* line;
        Words tokens;
    } cases[] = {
        {"\"C:\\Program Files\\patcher.exe\" one two",
         {"C:\\Program Files\\patcher.exe", "one", "two"}},
        {"  a\t b  ", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {"a\\\"b", {"a\"b"}},  // backslash quote gives the quote
        {"\\\"", {"\""}},
        {"a\\b", {"a\\b"}},                 // a backslash before a letter stays
        {"a\\\\b", {"a\\\\b"}},             // two of them both stay
        {"a\\\\\"b c\"", {"a\\\"b", "c"}},  // two before a quote: one backslash and the quote
        {"\"a b\"c", {"a bc"}},             // a quoted run joins its token
        {"x \"\" y", {"x", "", "y"}},       // an empty pair is an empty token, not the end
        {"a \"b c", {"a", "b c"}},          // an unclosed quote takes the rest of the line
        {"\"a\\b\" c", {"a\\b", "c"}},      // backslashes inside quotes stay
        {"a\\", {"a\\"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.line), c.tokens) << c.line;
}

TEST(ArgumentReader, CutsTokensAt255Bytes) {
    std::string longWord(300, 'w');
    EXPECT_EQ(Tokens(longWord + " next"), (Words{std::string(255, 'w'), "next"}));
    const std::string line = longWord + " " + std::string(255, 'x');
    ArgumentReader reader(line.c_str());
    reader.Next();
    EXPECT_TRUE(reader.TokenWasCut());
    reader.Next();
    EXPECT_FALSE(reader.TokenWasCut());
}

TEST(ArgumentReader, ReadsResponseFilesInPlaceOfTheirToken) {
    test::TempDir dir;
    // Lines end with CRLF; a lone CR is an ordinary character; a quoted run ends at its line.
    test::WriteText(dir / "list",
                    "one two\r\n  three\r\n\"four five\" \"six\r\nseven\ta\rb\r\n@nested\n");
    test::WriteText(dir / "empty", "");
    std::string at = "@" + dir.path() + "/";
    EXPECT_EQ(Tokens("first " + at + "list last"),
              (Words{"first", "one", "two", "three", "four five", "six", "seven", "a\rb", "@nested",
                     "last"}));
    EXPECT_EQ(Tokens("\"" + at + "empty\" " + at + "empty"), Words{});
    // Backslashes follow the command line's rules.
    test::WriteText(dir / "slashes", "a\\\"b c\\d \"e\\\" f\"\n");
    // Inside quotes a backslash is plain, so the quote after it closes the run.
    EXPECT_EQ(Tokens(at + "slashes"), (Words{"a\"b", "c\\d", "e\\", "f"}));
}

TEST(ArgumentReader, ResponseFileOnSeveralLinesEqualsOneLine) {
    test::TempDir dir;
    test::WriteText(dir / "lines", "a\nb\n\n c \n");
    test::WriteText(dir / "line", "a b c");
    EXPECT_EQ(Tokens("@" + dir / "lines"), Tokens("@" + dir / "line"));
}

TEST(ArgumentReader, MissingResponseFileEndsTheProcessWithItsName) {
    EXPECT_EXIT(Tokens("prog @/nonexistent/list"), testing::ExitedWithCode(1),
                "File not found '/nonexistent/list'");
    EXPECT_EXIT(Tokens("prog @"), testing::ExitedWithCode(1), "File not found ''");
    // A name too long for the message is cut so that the message still fits its buffer.
    std::string longName = "/nonexistent/" + std::string(250, 'n');
    EXPECT_EXIT(Tokens("prog @" + longName), testing::ExitedWithCode(1),
                "File not found '/nonexistent/n{225}'");
}

// Only regular files are response files: a FIFO would block, a device would never end.
TEST(ArgumentReader, ResponseFilesThatAreNotFilesAreNotFound) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string& name : {dir / "fifo", std::string("/dev/zero"), dir.path()}) {
        EXPECT_EXIT(Tokens("prog @" + name), testing::ExitedWithCode(1),
                    "File not found '" + name + "'");
    }
}

}  // namespace
}  // namespace kestrane
