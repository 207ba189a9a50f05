// The launcher as a user runs it: settings, the registry of a Wine prefix, the folder dialog driven
// through standard input, the copy, the updater's run and the clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/image_marker.h"
#include "tests/e2e/installation.h"
#include "tests/support/fixtures.h"

namespace kestrane::test {
namespace {

const char kSettings[] =
    "; settings of the update launcher\r\n"
    "[SETUP\r\n"
    "CAPTION = 'Product update'\r\n"
    "REGISTRY_KEY = 'SOFTWARE\\Example\\Product'\r\n"
    "REGISTRY_NAME = 'InstallDir'\r\n"
    "DEFAULT_DIR = '%s'\r\n"
    "DESC = { 'This update brings the product to its latest version.' }\r\n"
    "PATCH = 'update.exe'\r\n"
    "]\r\n";

const std::string kSettingsMissing = Utf8(u8"設定ファイルが見つかりません");
const std::string kCopyFailed = Utf8(u8"ファイルがコピーできません。");
const std::string kNoKey =
    Utf8(u8"製品がインストールされていないか、インストール情報がありません。");
const std::string kNoValue = Utf8(u8"製品のインストール情報がありません。");
const std::string kSuccessBox = Utf8(u8"アップデートに成功しました。");

// A Wine-style prefix, a launcher folder with the launcher, its settings and an updater carrying
// the worked example's archive, and an installation at the example's starting point. Folder names
// hold blanks, as "Program Files" does.
class PatcherRun : public testing::Test {
  protected:
    void SetUp() override {
        example_ = MakeWorkedExample();
        std::filesystem::create_directories(launcherDir());
        std::filesystem::create_directories(installDir());
        std::filesystem::create_directories(root_ / "prefix");
        std::filesystem::copy_file(BuiltProgram("patcher"), launcherDir() + "/patcher");
        Bytes image = ReadBytes(BuiltProgram("updater"));
        image.insert(image.end(), example_.archive.begin(), example_.archive.end());
        WriteBytes(launcherDir() + "/update.exe", image);
        chmod((launcherDir() + "/update.exe").c_str(), 0755);
        WriteSettings("C:\\Default");
        WriteBytes(installDir() + "/app.exe", example_.appV1);
        WriteBytes(installDir() + "/data.bin", example_.dataBin);
    }

    std::string launcherDir() const { return root_ / "launcher dir"; }
    std::string installDir() const { return root_ / "install dir"; }
    static std::string WindowsPath(const std::string& native) {
        std::string path = "Z:";
        for (char c : native) path += c == '/' ? '\\' : c;
        return path;
    }
    void WriteSettings(const std::string& defaultFolder) {
        char text[1024];
        std::snprintf(text, sizeof text, kSettings, defaultFolder.c_str());
        WriteText(launcherDir() + "/patcher.ini", text);
    }
    void WriteRegistry(const std::string& installDirValue) {
        std::string escaped;
        for (char c : installDirValue)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        WriteText(root_ / "prefix/system.reg",
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                  "[Software\\\\Example\\\\Product] 1700000000\n#time=1d\n\"InstallDir\"=\"" +
                      escaped + "\"\n");
    }
    // Runs the launcher from the root folder by a relative path, dialog commands on its input.
    ProcessResult Run(const std::string& commands,
                      std::map<std::string, std::string> environment = {}) {
        environment["WINEPREFIX"] = root_ / "prefix";
        environment["KESTRANE_DEBUG_OUTPUT"] = "1";
        return RunProgram("./launcher dir/patcher", {}, root_.path(), environment, commands);
    }
    void ExpectUpdated() {
        EXPECT_EQ(ReadBytes(installDir() + "/app.exe"), example_.appV2);
        EXPECT_EQ(ReadBytes(installDir() + "/app.old"), example_.appV1);
        EXPECT_FALSE(FileExists(installDir() + "/update.exe"));
    }
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(installDir() + "/app.exe"), example_.appV1);
        EXPECT_FALSE(FileExists(installDir() + "/app.old"));
        EXPECT_FALSE(FileExists(installDir() + "/update.exe"));
    }

    TempDir root_;
    WorkedExample example_;
};

TEST_F(PatcherRun, AcceptedProposalIsUpdatedAndTheCopyDeleted) {
    WriteRegistry(WindowsPath(installDir()));
    ProcessResult r = Run("ok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectUpdated();
    EXPECT_NE(r.err.find("| Product update\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("| > " + WindowsPath(installDir()) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kSuccessBox), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ExitCode=0\n"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(launcherDir() + "/update.exe"));  // the original stays
}

// The launcher passes the updater's outcome on to its caller: 0 updated, 1 failed, 2 when the
// updater could not be started, 3 when it was ended from outside. The copy is deleted each time.
TEST_F(PatcherRun, TheLauncherReturnsTheUpdatersOutcome) {
    WriteRegistry(WindowsPath(installDir()));
    const Bytes updater = ReadBytes(launcherDir() + "/update.exe");
    // A program carrying the updater's marker, so that its copy counts as the updater's.
    const auto script = [](const std::string& body) {
        return ToBytes("#!/bin/sh\n# " KESTRANE_UPDATER_IMAGE_MARKER "\n" + body);
    };
    struct Case {
        const char* what;
        Bytes program;
        bool modified;  // the product's app.exe at no version the archive knows
        int exitCode;
        const char* trace;  // nullptr: none
    };
    const Case cases[] = {
        {"updated", updater, false, 0, "ExitCode=0\n"},
        {"failed", updater, true, 1, "ExitCode=1\n"},
        {"killed", script("kill -9 $$\n"), false, 3, "ExitCode=137\n"},
        {"an exit code the updater never gives", script("exit 5\n"), false, 3, "ExitCode=5\n"},
        {"not a program", ToBytes("no program " KESTRANE_UPDATER_IMAGE_MARKER), false, 2, nullptr},
    };
    for (const Case& c : cases) {
        WriteBytes(installDir() + "/app.exe",
                   c.modified ? ToBytes("some other version") : example_.appV1);
        std::filesystem::remove(installDir() + "/app.old");
        WriteBytes(launcherDir() + "/update.exe", c.program);
        chmod((launcherDir() + "/update.exe").c_str(), 0755);
        ProcessResult r = Run("ok\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.err;
        if (c.trace != nullptr)
            EXPECT_NE(r.err.find(c.trace), std::string::npos) << c.what << r.err;
        else
            EXPECT_EQ(r.err.find("ExitCode="), std::string::npos) << c.what << r.err;
        EXPECT_FALSE(FileExists(installDir() + "/update.exe")) << c.what;
    }
}

TEST_F(PatcherRun, AFailedCopyShowsTheSavedProposalAgain) {
    WriteRegistry(WindowsPath(installDir()));
    // A folder that does not exist, then leave: nothing is copied, run or deleted.
    ProcessResult r = Run("set " + installDir() + "/missing\nok\nx\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(kCopyFailed), std::string::npos) << r.err;
    std::size_t failed = r.err.find(kCopyFailed);
    EXPECT_NE(r.err.find("| > " + WindowsPath(installDir()) + "\n", failed), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ExitCode="), std::string::npos);
    ExpectUntouched();
    // A folder typed after the failure is used.
    r = Run("set " + installDir() + "/missing\nok\nset " + installDir() + "\nok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectUpdated();
}

TEST_F(PatcherRun, TheBrowserPicksTheFolder) {
    WriteRegistry("C:\\Elsewhere");
    ProcessResult r = Run("r\nselect " + installDir() + "\nok\nok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectUpdated();
    EXPECT_NE(
        r.err.find(Utf8(u8"現在「") + WindowsPath(installDir()) + Utf8(u8"」が選択されています")),
        std::string::npos)
        << r.err;
}

TEST_F(PatcherRun, LeavingTheDialogReturnsZeroAndTouchesNothing) {
    WriteRegistry(WindowsPath(installDir()));
    for (const char* commands : {"x\n", "escape\n", "close\n", ""}) {
        ProcessResult r = Run(commands);
        EXPECT_EQ(r.exitCode, 0) << commands;
        EXPECT_EQ(r.err.find("ExitCode="), std::string::npos);
        ExpectUntouched();
    }
}

TEST_F(PatcherRun, MissingRegistryKeyAsksAndTakesTheDefaultFolder) {
    WriteSettings(WindowsPath(installDir()));
    ProcessResult r = Run("ok\n");  // no system.reg at all: the question is answered No
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kNoKey), std::string::npos) << r.err;
    ExpectUntouched();
    r = Run("ok\n", {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("| > " + WindowsPath(installDir()) + "\n"), std::string::npos) << r.err;
    ExpectUpdated();
}

TEST_F(PatcherRun, MissingOrTooLongRegistryValueAsksTheSecondQuestion) {
    WriteSettings(WindowsPath(installDir()));
    for (const std::string& value : {std::string(), std::string(511, 'v')}) {
        if (value.empty()) {
            WriteText(root_ / "prefix/system.reg",
                      "WINE REGISTRY Version 2\n\n"
                      "[Software\\\\Example\\\\Product] 1\n");
        } else {
            WriteRegistry(value);  // 511 bytes and the NUL do not fit
        }
        ProcessResult r = Run("x\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(kNoValue), std::string::npos) << r.err;
        r = Run("x\n", {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.err.find("| > " + WindowsPath(installDir()) + "\n"), std::string::npos)
            << r.err;
    }
}

TEST_F(PatcherRun, MissingOrUnusableSettingsEndWithOne) {
    WriteRegistry(WindowsPath(installDir()));
    std::filesystem::remove(launcherDir() + "/patcher.ini");
    ProcessResult r = Run("ok\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kSettingsMissing), std::string::npos) << r.err;
    WriteText(launcherDir() + "/patcher.ini", "[SETUP CAPTION='only this' ]");
    r = Run("ok\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kSettingsMissing), std::string::npos) << r.err;
    ExpectUntouched();
}

// PATCH names the copy that is made, run and deleted in the chosen folder: a path would overwrite,
// run and delete a file elsewhere. Such settings are unusable, before any dialog.
TEST_F(PatcherRun, APatchNameThatLeavesTheFolderIsRefused) {
    WriteRegistry(WindowsPath(installDir()));
    WriteText(root_ / "doc.txt", "the user's document");
    for (const std::string& patch :
         {std::string("..\\doc.txt"), std::string("..\\launcher dir\\update.exe"),
          WindowsPath(root_ / "doc.txt"), std::string("AUX")}) {
        std::string text = kSettings;
        text.replace(text.find("update.exe"), 10, patch);
        char settings[1024];
        std::snprintf(settings, sizeof settings, text.c_str(), "C:\\Default");
        WriteText(launcherDir() + "/patcher.ini", settings);
        ProcessResult r = Run("ok\n");
        EXPECT_EQ(r.exitCode, 1) << patch;
        EXPECT_NE(r.err.find(kSettingsMissing), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(root_ / "doc.txt"), ToBytes("the user's document")) << patch;
        ExpectUntouched();
    }
}

TEST_F(PatcherRun, MissingResponseFileEndsTheLauncherFirst) {
    WriteRegistry(WindowsPath(installDir()));
    ProcessResult r = RunProgram(launcherDir() + "/patcher", {"@missing.rsp"}, root_.path(),
                                 {{"WINEPREFIX", root_ / "prefix"}}, "ok\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("File not found 'missing.rsp'"), std::string::npos) << r.err;
    ExpectUntouched();
    WriteText(root_ / "present.rsp", "word \"two words\"\r\n");  // relative to the start folder
    r = RunProgram(launcherDir() + "/patcher", {"@present.rsp"}, root_.path(),
                   {{"WINEPREFIX", root_ / "prefix"}}, "ok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectUpdated();
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// Folders the updater must never be copied into: no full path (the launcher's current folder or
// drive root would be updated). Each is a failed copy; the dialog shows again.
TEST_F(PatcherRun, FoldersThatAreNoFullPathAreNoCopyTarget) {
    // What a bare name would be resolved to: a folder beside the launcher.
    std::filesystem::create_directories(launcherDir() + "/install dir");
    const std::pair<const char*, std::string> cases[] = {
        {"empty box", "set \nok\nx\n"},
        {"bare name", "set install dir\nok\nx\n"},
        {"drive without its root", "set Z:install dir\nok\nx\n"},
    };
    WriteRegistry(WindowsPath(installDir()));
    for (const auto& [what, commands] : cases) {
        ProcessResult r = Run(commands);
        EXPECT_EQ(r.exitCode, 0) << what << r.err;
        EXPECT_NE(r.err.find(kCopyFailed), std::string::npos) << what << r.err;
        EXPECT_EQ(r.err.find("ExitCode="), std::string::npos) << what << r.err;
    }
    EXPECT_FALSE(FileExists(launcherDir() + "/install dir/update.exe"));
    EXPECT_FALSE(FileExists("/update.exe"));
    ExpectUntouched();
}

// A folder whose name code page 932 cannot hold (a player's name with ë), from the registry or
// typed, is shown, copied into and updated as it is named: never a folder named with '?' in its
// place, nor the proposal it replaced.
TEST_F(PatcherRun, AFolderCodePage932CannotHoldIsUpdated) {
    const std::string zoe = Utf8(u8"Zoë");  // no character of code page 932 for ë
    const std::string typed = Utf8(u8"Zoë typed");
    for (const std::string& folder : {zoe, typed, std::string("Zo?")}) {
        std::filesystem::create_directories(root_ / folder);
        WriteBytes(root_ / folder + "/app.exe", example_.appV1);
        WriteBytes(root_ / folder + "/data.bin", example_.dataBin);
    }
    WriteRegistry(WindowsPath(root_ / zoe));
    ProcessResult fromRegistry = Run("ok\n");
    EXPECT_EQ(fromRegistry.exitCode, 0) << fromRegistry.err;
    EXPECT_NE(fromRegistry.err.find("> " + WindowsPath(root_ / zoe)), std::string::npos)
        << "the dialog shows the folder as named\n"
        << fromRegistry.err;
    ProcessResult typedIn = Run("set " + WindowsPath(root_ / typed) + "\nok\n");
    EXPECT_EQ(typedIn.exitCode, 0) << typedIn.err;
    for (const std::string& folder : {zoe, typed}) {
        EXPECT_EQ(ReadBytes(root_ / folder + "/app.exe"), example_.appV2) << folder;
        EXPECT_EQ(ReadBytes(root_ / folder + "/app.old"), example_.appV1) << folder;
        EXPECT_FALSE(FileExists(root_ / folder + "/update.exe")) << folder;
    }
    EXPECT_EQ(ReadBytes(root_ / "Zo?/app.exe"), example_.appV1);
    EXPECT_FALSE(FileExists(root_ / "Zo?/app.old"));
    ExpectUntouched();
}

// A product file that has the updater's name is the product's: never overwritten, run or deleted.
// A stale copy of the updater (an interrupted run left it) is replaced as before.
TEST_F(PatcherRun, OnlyAStaleUpdaterIsReplacedAtTheDestination) {
    WriteRegistry(WindowsPath(installDir()));
    const Bytes productFile = RandomBytes(300000, 7);
    WriteBytes(installDir() + "/update.exe", productFile);
    ProcessResult r = Run("ok\nx\n");
    EXPECT_NE(r.err.find(kCopyFailed), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ExitCode="), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(installDir() + "/update.exe"), productFile);
    EXPECT_EQ(ReadBytes(installDir() + "/app.exe"), example_.appV1);

    // Our own updater with no archive: a copy an interrupted run left behind.
    std::filesystem::copy_file(BuiltProgram("updater"), installDir() + "/update.exe",
                               std::filesystem::copy_options::overwrite_existing);
    r = Run("ok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectUpdated();
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// The settings file's LANGUAGE chooses the launcher's language: the question, the dialog's label
// and buttons and the failure box in English with 'en', and with 'auto' where the display
// language is not Japanese; Japanese without the key, with 'ja', and with 'auto' in Japanese.
TEST_F(PatcherRun, TheSettingsChooseTheLaunchersLanguage) {
    const std::vector<std::string> english = {
        "The game is not installed, or its installation information is missing.",
        "| The game's installation folder",
        "[R] Browse...",
        "[O] OK",
        "[X] Exit",
        "The updater cannot be copied there.",
    };
    const std::vector<std::string> japanese = {
        Utf8(u8"製品がインストールされていないか、インストール情報がありません。"),
        Utf8(u8"| 製品のインストール先フォルダ(D)"),
        Utf8(u8"[R] 参照(R)"),
        Utf8(u8"[X] 終了(X)"),
        kCopyFailed,
    };
    struct Case {
        const char* key;  // the LANGUAGE line, or none
        const char* lang;
        bool inEnglish;
    };
    const Case cases[] = {
        {nullptr, "en_US.UTF-8", false},
        {"LANGUAGE = 'ja'\r\n", "en_US.UTF-8", false},
        {"LANGUAGE = 'en'\r\n", "ja_JP.UTF-8", true},
        {"LANGUAGE = 'auto'\r\n", "en_US.UTF-8", true},
        {"LANGUAGE = 'auto'\r\n", "ja_JP.UTF-8", false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.key != nullptr ? c.key : "no key ") + c.lang;
        char text[1024];
        std::snprintf(text, sizeof text, kSettings, "C:\\Default");
        std::string settings = text;
        if (c.key != nullptr) settings.insert(settings.find("PATCH"), c.key);
        WriteText(launcherDir() + "/patcher.ini", settings);
        // No registry: the question, answered yes; then a folder that is no full path.
        ProcessResult r = Run("set x\nok\nx\n", {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"},
                                                 {"LANG", c.lang},
                                                 {"LC_ALL", ""},
                                                 {"LC_MESSAGES", ""}});
        EXPECT_EQ(r.exitCode, 0) << what << r.err;
        for (const std::string& text : c.inEnglish ? english : japanese)
            EXPECT_NE(r.err.find(text), std::string::npos) << what << ": " << text << "\n" << r.err;
    }
    ExpectUntouched();
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// A settings file saved as UTF-8 with its byte-order mark: the caption and the description in any
// language, shown as written (é, ö, ß are no characters of code page 932); the launcher works as
// with any settings file. Without the mark the same bytes are code page 932, as always.
TEST_F(PatcherRun, SettingsInUtf8WithItsMarkShowTheTextsAsWritten) {
    const std::string caption = Utf8(u8"Mise à jour du jeu");
    const std::string line = Utf8(u8"Choisissez le dossier où le jeu est installé. Größe: 2 Go");
    const std::string settings = "[SETUP\r\nCAPTION = '" + caption +
                                 "'\r\nREGISTRY_KEY = 'SOFTWARE\\Example\\Product'\r\n"
                                 "REGISTRY_NAME = 'InstallDir'\r\nDEFAULT_DIR = 'C:\\Default'\r\n"
                                 "DESC = { '" +
                                 line + "' 'Second.' }\r\nPATCH = 'update.exe'\r\n]\r\n";
    WriteRegistry(WindowsPath(installDir()));
    WriteText(launcherDir() + "/patcher.ini", "\xEF\xBB\xBF" + settings);
    ProcessResult r = Run("ok\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("| " + caption + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("| " + line + "\n| Second.\n"), std::string::npos) << r.err;
    ExpectUpdated();
}

}  // namespace
}  // namespace kestrane::test
