/*
 * Checks ParseCommandLine, which fills the global commandLineOptions from argv and returns whether
 * to go on. Options count by their second character only. The first argument that is not an option
 * becomes the file name, and later ones do not replace it. -H stops the scan and returns false. A
 * name of 260 bytes or more is flagged and left empty rather than cut.
 */
#include "updater/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

struct Parsed {
    bool proceed;
    CommandLineOptions options;
};

Parsed Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "updater");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    // ParseCommandLine writes into the global, so it is reset first; otherwise a flag from the
    // previous case would carry over.
    commandLineOptions = CommandLineOptions{};
    bool proceed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return {proceed, commandLineOptions};
}

TEST(ParseCommandLine, OnlyTheSecondCharacterOfAnOptionCounts) {
    Parsed p = Parse({"-Fxyz", "-i", "-V"});
    EXPECT_TRUE(p.proceed);
    EXPECT_TRUE(p.options.listMode);
    EXPECT_TRUE(p.options.checksumMode);
    EXPECT_TRUE(p.options.verbose);
    EXPECT_STREQ(p.options.fileName, "");

    p = Parse({"-x", "-", "/F", "second.kpa"});
    EXPECT_TRUE(p.proceed);
    EXPECT_FALSE(p.options.listMode) << "/F is a file name, not an option";
    EXPECT_STREQ(p.options.fileName, "/F");
}

TEST(ParseCommandLine, HelpStopsTheScan) {
    Parsed p = Parse({"a.kpa", "-H", "-F"});
    EXPECT_FALSE(p.proceed);
    EXPECT_STREQ(p.options.fileName, "a.kpa");
    EXPECT_FALSE(p.options.listMode) << "arguments after -H are not examined";
}

TEST(ParseCommandLine, AFileNameThatDoesNotFitIsFlaggedNotCut) {
    Parsed p = Parse({std::string(259, 'a')});
    EXPECT_FALSE(p.options.fileNameTooLong);
    EXPECT_EQ(std::string(p.options.fileName).size(), 259u);
    // 259 bytes still fit. At 260 the flag is set and the name stays empty.
    p = Parse({std::string(260, 'a'), "short"});
    EXPECT_TRUE(p.options.fileNameTooLong);
    EXPECT_STREQ(p.options.fileName, "") << "a later name does not take its place";
}

}  // namespace
}  // namespace kestrane
