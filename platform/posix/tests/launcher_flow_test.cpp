// The launcher's own folder and the paths it composes for the copy.
#include "patcher/launcher_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "patcher/launcher_state.h"
#include "platform/posix/program.h"
#include "platform/win32.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

TEST(LauncherFlow, AppendsTheUpdaterNameWithOneBackslash) {
    struct Case {
        std::string folder;
        std::string path;
    } cases[] = {
        {"C:\\Product", "C:\\Product\\update.exe"},
        {"C:\\Product\\", "C:\\Product\\update.exe"},
        {"D:\\", "D:\\update.exe"},
        {"", "\\update.exe"},
        {"C:\\\x95\x5C", "C:\\\x95\x5C\\update.exe"},  // a trail byte 0x5C is no backslash
        {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\update.exe"},
    };
    for (const Case& c : cases) {
        char path[256];
        ASSERT_TRUE(AppendFileName(path, c.folder.c_str(), "update.exe")) << c.folder;
        EXPECT_EQ(std::string(path), c.path);
    }
    char path[256];
    // 244 characters, one backslash and the 10 of "update.exe" make 255, which fits 256 bytes with
    // the NUL; 245 need 257 bytes and fail.
    EXPECT_TRUE(AppendFileName(path, std::string(244, 'f').c_str(), "update.exe"));  // 255 bytes
    EXPECT_FALSE(AppendFileName(path, std::string(245, 'f').c_str(), "update.exe"));
    EXPECT_FALSE(AppendFileName(path, std::string(510, 'f').c_str(), "update.exe"));
}

TEST(LauncherFlow, OwnFolderIsTheAbsoluteFolderOfTheFirstToken) {
    test::TempDir dir;
    char saved[4096];
    // The working directory is saved because a relative first token resolves against it; it is
    // restored at the end.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char folder[256];
    // The first token ends at the space; its relative folder joins the working directory, shown on
    // drive Z: with slashes turned into backslashes.
    EXPECT_TRUE(FindOwnFolder("sub\\patcher.exe later words", folder));
    std::string expected;
    for (char c : dir.path()) expected += c == '/' ? '\\' : c;
    EXPECT_EQ(std::string(folder), "Z:" + expected + "\\sub\\");
    // Quotes keep a token's spaces and are not part of the folder.
    EXPECT_TRUE(FindOwnFolder("\"C:\\Program Files\\Product\\patcher.exe\"", folder));
    EXPECT_STREQ(folder, "C:\\Program Files\\Product\\");
    // A drive-relative name gives the drive's root.
    EXPECT_TRUE(FindOwnFolder("D:patcher.exe", folder));
    EXPECT_STREQ(folder, "D:\\");
    EXPECT_FALSE(FindOwnFolder("   ", folder));
    // A folder over 256 bytes does not fit the buffer, so the call fails.
    EXPECT_FALSE(FindOwnFolder(("C:\\" + std::string(260, 'p') + "\\patcher.exe").c_str(), folder));
    ASSERT_EQ(chdir(saved), 0);
}

TEST(LauncherFlow, ProposalFromARegistryValueWithoutNulEndsAfterItsData) {
    test::TempDir prefix;
    test::WriteText(prefix / "system.reg",
                    "WINE REGISTRY Version 2\n\n[Software\\\\Example] 1\n"
                    "\"Text\"=\"C:\\\\Product\"\n\"Bytes\"=hex:44,3a,5c,50\n");
    setenv("WINEPREFIX", prefix.path().c_str(), 1);
    launcher = LauncherState{};
    std::strcpy(launcher.settings.registryKey, "SOFTWARE\\Example");
    for (const auto& [name, folder] :
         {std::pair{"Text", "C:\\Product"}, std::pair{"Bytes", "D:\\P"}}) {
        // Filling with 'x' makes a missing terminator show as trailing x's, so the proposal must
        // end right after the value's data.
        std::memset(launcher.proposedFolder, 'x', sizeof launcher.proposedFolder);
        std::strcpy(launcher.settings.registryName, name);
        ASSERT_TRUE(ProposeInstallFolder());
        EXPECT_STREQ(launcher.proposedFolder, folder);
    }
    unsetenv("WINEPREFIX");
}

TEST(LauncherFlow, FullPathNamesResolveDotsAndReportTheRoomTheyNeed) {
    char buffer[64];
    LPSTR filePart = nullptr;
    // The result counts characters without the NUL: "C:\a\c.exe" is 10, and filePart points at its
    // last component.
    EXPECT_EQ(GetFullPathNameA("C:\\a\\.\\b\\..\\c.exe", sizeof buffer, buffer, &filePart), 10u);
    EXPECT_STREQ(buffer, "C:\\a\\c.exe");
    EXPECT_STREQ(filePart, "c.exe");
    // A POSIX path maps to drive Z: and keeps its trailing separator: "Z:\x\y\" is 7 characters.
    EXPECT_EQ(GetFullPathNameA("/x/y/", sizeof buffer, buffer, nullptr), 7u);
    EXPECT_STREQ(buffer, "Z:\\x\\y\\");
    std::string longName = "C:\\" + std::string(100, 'n');
    // When the buffer is too small the call returns the room needed with the NUL: 103 characters
    // plus 1 give 104.
    EXPECT_EQ(GetFullPathNameA(longName.c_str(), sizeof buffer, buffer, nullptr), 104u);
}

TEST(LauncherFlow, CommandLineQuotesArgumentsSoThatTheReaderGetsThemBack) {
    char program[] = "/opt/my product/patcher";
    char plain[] = "plain";
    char quoted[] = "say \"hi\"";
    char empty[] = "";
    char* argv[] = {program, plain, quoted, empty};
    posix::SetCommandLineFromArguments(4, argv);
    // An argument with a space is quoted, inner quotes are escaped with a backslash, and an empty
    // argument becomes "" so a reader gets all four back.
    EXPECT_STREQ(GetCommandLineA(), "\"/opt/my product/patcher\" plain \"say \\\"hi\\\"\" \"\"");
}

}  // namespace
}  // namespace kestrane
