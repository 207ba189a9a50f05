// Real releases: files added and removed between them, a file the player modified, repair, and the
// status check that says beforehand what a run will do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/e2e/installation.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Each of these helpers returns one whole updater line, newline included, so a test can look for
// it with find. The comment argument is what the line shows in parentheses: Updated("app.exe",
// "2.0 --> 3.0") ends in "(2.0 --> 3.0)\n".
std::string Updated(const std::string& name, const std::string& comment) {
    return Utf8(u8"　成功：ファイル [") + name + Utf8(u8"] を更新しました。(") + comment + ")\n";
}
std::string UpToDate(const std::string& name, const std::string& comment) {
    return Utf8(u8"ファイル [") + name + Utf8(u8"] は最新です。(") + comment + ")\n";
}
// This is the line the updater prints for a file whose content matches no version the archive
// knows. Tests pass the name with backslashes, as the updater writes it.
std::string WrongVersion(const std::string& name) {
    return Utf8(u8"エラー：ファイル [") + name + Utf8(u8"] は正しくないファイルです。\n");
}

using Version = std::map<std::string, Bytes>;  // name ('/' separated) -> content

// Three releases: app.exe changes every time; data/extra.pak is new in 2.0; data/intro.bik is
// dropped in 3.0; data/dlc/dlc.pak is new in 3.0, in a new folder; player.cfg never changes.
struct Product {
    // Holds one folder per release, named by Folder, and the archives that Build writes.
    TempDir dir;
    // Entries 0, 1 and 2 are releases 1.0, 2.0 and 3.0; each maps a '/' separated name to its
    // content.
    std::vector<Version> versions;

    Product() {
        const Bytes app = RandomBytes(30000, 1), intro = RandomBytes(5000, 2),
                    extra = RandomBytes(4000, 3), dlc = RandomBytes(6000, 4),
                    config = ToBytes("volume=5\n");
        Bytes app2 = app, app3 = app;
        // 200 bytes of 'x' go in at offset 500, so app2 is 30200 bytes and all later content
        // moves. app3 then differs from app2 only in the byte at 20000.
        app2.insert(app2.begin() + 500, 200, 'x');
        app3 = app2;
        app3[20000] ^= 0x55;
        versions = {
            {{"app.exe", app}, {"data/intro.bik", intro}, {"player.cfg", config}},
            {{"app.exe", app2},
             {"data/intro.bik", intro},
             {"data/extra.pak", extra},
             {"player.cfg", config}},
            {{"app.exe", app3},
             {"data/extra.pak", extra},
             {"data/dlc/dlc.pak", dlc},
             {"player.cfg", config}},
        };
        // Writes every release into its own folder, creating subfolders such as the data/dlc of
        // 3.0 on the way.
        for (std::size_t v = 0; v < versions.size(); ++v) {
            for (const auto& [name, content] : versions[v]) {
                const fs::path path = fs::path(Folder(v)) / name;
                fs::create_directories(path.parent_path());
                WriteBytes(path.string(), content);
            }
        }
    }
    // Folder(0) is dir/1.0 and Folder(2) is dir/3.0.
    std::string Folder(std::size_t version) const {
        return dir / (std::to_string(version + 1) + ".0");
    }
    // Builds an archive of the three releases with patchbuild; its path.
    std::string Build(const std::string& name, std::vector<std::string> options) const {
        // The options go between -o and the release folders, which follow oldest first. The path
        // is returned even when patchbuild fails; only the EXPECT_EQ records the failure.
        std::vector<std::string> args = {"-o", dir / name};
        args.insert(args.end(), options.begin(), options.end());
        for (std::size_t v = 0; v < versions.size(); ++v) args.push_back(Folder(v));
        ProcessResult r = RunProgram(BuiltProgram("patchbuild"), args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir / name;
    }
};

// Installs a release, with the given files replaced by the player's own content.
void InstallRelease(Installation& inst, const Version& version, const Version& changes = {}) {
    for (const auto& [name, content] : version) inst.Put(name, content);
    // These are written after the release, so a name in changes overwrites that file, and a name
    // the release lacks is added.
    for (const auto& [name, content] : changes) inst.Put(name, content);
}

ProcessResult Status(const std::string& archive, const Installation& inst) {
    // The working folder is "/", so archive and inst.path() are used as given. The archive may be
    // a .kpa file or the updater, which carries one.
    return RunProgram(BuiltProgram("patchbuild"), {"--status", archive, inst.path()}, "/");
}

// The steps that a status says a target takes, by target name, in order.
std::map<std::string, std::vector<std::string>> StepsOfStatus(const std::string& status) {
    std::map<std::string, std::vector<std::string>> steps;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        // Only file lines start with '['; the closing "status: ..." line is skipped here.
        if (line.empty() || line[0] != '[') continue;
        const std::string name = line.substr(1, line.find(']') - 1);
        const auto open = line.find(" step");
        // A line with no " step", whether up to date or only a problem, gives its target no entry
        // at all. This matches how StepsOfRun treats a file that no step touched.
        if (open == std::string::npos) continue;
        // For "[app.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0)" the list is "1.0 --> 2.0, 2.0
        // --> 3.0". Splitting at commas and dropping leading spaces gives {"1.0 --> 2.0", "2.0 -->
        // 3.0"}. A "; problem: ..." after the ')' is cut off.
        std::string list = line.substr(line.find('(', open) + 1);
        list = list.substr(0, list.find(')'));
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');)
            steps[name].push_back(item.substr(item.find_first_not_of(' ')));
    }
    return steps;
}

// The steps an updater run took, by target name, in order.
std::map<std::string, std::vector<std::string>> StepsOfRun(const std::string& out) {
    std::map<std::string, std::vector<std::string>> steps;
    // A success line gives the name between its brackets and the step inside its last parentheses,
    // e.g. "[app.exe] ... (1.0 --> 2.0)" adds "1.0 --> 2.0" to app.exe.
    const std::string prefix = Utf8(u8"　成功：ファイル [");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string name = line.substr(prefix.size(), line.find(']') - prefix.size());
        const auto open = line.rfind('(');
        // Steps of one file are appended in the order printed, so this map equals StepsOfStatus
        // only if the run prints them in the status's order.
        steps[name].push_back(line.substr(open + 1, line.rfind(')') - open - 1));
    }
    return steps;
}

TEST(Releases, ShipFromEveryReleaseWithAddedRemovedAndRepairedFiles) {
    Product product;
    const std::string plain =
        product.Build("plain.kpa", {"--label", "1.0", "--label", "2.0", "--label", "3.0"});
    // The same three releases are built again with --repair and lzma compression. With repair, a
    // file at no known version still gets a step to 3.0, shown as "repair --> 3.0".
    const std::string repair = product.Build(
        "repair.kpa",
        {"--repair", "--compress=lzma", "--label", "1.0", "--label", "2.0", "--label", "3.0"});
    // Content of player.cfg that no release has.
    const Bytes modified = ToBytes("volume=11\n");
    struct Case {
        const char* what;
        std::size_t from;
        bool playerModified;
        const std::string* archive;
        std::string status;  // patchbuild --status before the run
        int exitCode;
    };
    // intro.bik is the same in 1.0 and 2.0, so either install shows it as 2.0, and its one step,
    // 2.0 --> 3.0, removes it. dlc.pak is absent before 3.0, and that same step creates it.
    const std::string intro = "[data\\intro.bik] 2.0: 1 step (2.0 --> 3.0)\n";
    const std::string dlc = "[data\\dlc\\dlc.pak] absent: 1 step (2.0 --> 3.0)\n";
    // The status lists files sorted by their backslash names and exits 0 or 1 as the run will.
    // Only a modified player.cfg without repair fails.
    const Case cases[] = {
        {"from 1.0", 0, false, &plain,
         "[app.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0)\n" + dlc +
             "[data\\extra.pak] absent: 1 step (1.0 --> 2.0)\n" + intro +
             "[player.cfg] 3.0: up to date\n"
             "status: 5 files: 4 to update, 1 up to date, 0 with a problem; the update would "
             "succeed\n",
         0},
        {"from 2.0", 1, false, &plain,
         "[app.exe] 2.0: 1 step (2.0 --> 3.0)\n" + dlc + "[data\\extra.pak] 3.0: up to date\n" +
             intro +
             "[player.cfg] 3.0: up to date\n"
             "status: 5 files: 3 to update, 2 up to date, 0 with a problem; the update would "
             "succeed\n",
         0},
        {"modified, without repair", 0, true, &plain,
         "[app.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0)\n" + dlc +
             "[data\\extra.pak] absent: 1 step (1.0 --> 2.0)\n" + intro +
             "[player.cfg] unknown: problem: at no version that the archive updates\n"
             "status: 5 files: 4 to update, 0 up to date, 1 with a problem; the update would "
             "fail\n",
         1},
        {"modified, with repair", 0, true, &repair,
         "[app.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0)\n" + dlc +
             "[data\\extra.pak] absent: 1 step (1.0 --> 2.0)\n" + intro +
             "[player.cfg] unknown: 1 step (repair --> 3.0)\n"
             "status: 5 files: 5 to update, 0 up to date, 0 with a problem; the update would "
             "succeed\n",
         0},
    };
    const Version& newest = product.versions[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        InstallRelease(inst, product.versions[c.from],
                       c.playerModified ? Version{{"player.cfg", modified}} : Version{});
        inst.AttachArchive(ReadBytes(*c.archive));
        ProcessResult status = Status(*c.archive, inst);
        EXPECT_EQ(status.out, c.status);
        EXPECT_EQ(status.exitCode, c.exitCode);
        // The status of the updater itself, which carries the archive, is the same.
        EXPECT_EQ(Status(inst.updater(), inst).out, c.status);

        ProcessResult r = inst.Run({}, {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        // The status said beforehand exactly which steps the run takes.
        EXPECT_EQ(StepsOfRun(r.out), StepsOfStatus(status.out)) << r.out;
        for (const auto& [name, content] : newest) {
            // The only file that may differ from 3.0 after a run is a modified player.cfg without
            // repair.
            if (name == "player.cfg" && c.playerModified && c.exitCode != 0) continue;
            EXPECT_EQ(inst.Get(name), content) << name;
        }
        // The removal happens in every case, the failing one included.
        EXPECT_FALSE(inst.Has("data/intro.bik"));
        // Every replaced or removed version is kept as its backup; a created file has none.
        EXPECT_EQ(inst.Get("data/intro.old"), product.versions[c.from].at("data/intro.bik"));
        EXPECT_FALSE(inst.Has("data/extra.old"));
        EXPECT_FALSE(inst.Has("data/dlc/dlc.old"));
        EXPECT_FALSE(inst.Has("_a_._b_"));
        if (c.playerModified && c.exitCode == 0) {
            // With repair, the player's own player.cfg is the content kept as the backup.
            EXPECT_EQ(inst.Get("player.old"), modified);
        }
        if (c.playerModified && c.exitCode != 0) {
            // Without repair, player.cfg stays as the player left it and the run names it. This
            // case takes no second run.
            EXPECT_EQ(inst.Get("player.cfg"), modified);
            EXPECT_NE(r.out.find(WrongVersion("player.cfg")), std::string::npos) << r.out;
            continue;
        }
        // A second run finds everything up to date, and so does the status.
        ProcessResult again = inst.Run({}, {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        EXPECT_EQ(again.exitCode, 0) << again.out;
        // Names appear with backslashes, as the updater prints them.
        for (const char* name :
             {"app.exe", "data\\dlc\\dlc.pak", "data\\extra.pak", "data\\intro.bik", "player.cfg"})
            EXPECT_NE(again.out.find(UpToDate(name, "3.0")), std::string::npos) << again.out;
        // The second run must not take app.exe's last step again.
        EXPECT_EQ(again.out.find(Updated("app.exe", "2.0 --> 3.0")), std::string::npos);
        ProcessResult after = Status(*c.archive, inst);
        EXPECT_EQ(after.exitCode, 0);
        // A removed file counts as up to date once it is absent, which makes "5 up to date" in
        // all.
        EXPECT_NE(after.out.find("[data\\intro.bik] absent: up to date\n"), std::string::npos)
            << after.out;
        EXPECT_NE(after.out.find("5 up to date"), std::string::npos) << after.out;
    }
}

// What a file system entry is, to compare a folder before and after.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    // lstat describes a link itself, and the iterator does not descend into linked folders. A
    // change behind a link therefore shows only when the link's target folder is snapshot
    // directly, as outside is below.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        lstat(entry.path().c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        // A folder's time moves when the scratch file probes it; a file's must not.
        if (!S_ISDIR(st.st_mode)) {
            facts +=
                " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        if (S_ISREG(st.st_mode)) {
            const Bytes content = ReadBytes(entry.path().string());
            // A regular file's whole content is part of its facts, so a single changed byte makes
            // the maps differ.
            facts += " " + std::string(content.begin(), content.end());
        }
        entries[entry.path().string()] = facts;
    }
    return entries;
}

TEST(Releases, StatusChangesNothingAndNamesWhatWouldStopTheRun) {
    Product product;
    const std::string archive = product.Build("plain.kpa", {});
    Installation inst;
    InstallRelease(inst, product.versions[0]);
    inst.AttachArchive(ReadBytes(archive));
    // A read-only app.exe and a missing player.cfg are the two problems the status must name.
    ASSERT_EQ(chmod(inst.Native("app.exe").c_str(), 0444), 0);  // read-only
    fs::remove(inst.Native("player.cfg"));                      // missing
    const auto before = Snapshot(inst.path());
    ProcessResult status = Status(archive, inst);
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_NE(status.out.find(
                  "[app.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0); problem: access denied\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("[player.cfg] missing: problem: the file is missing: the update "
                              "stops before any change\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("2 with a problem; the update would fail\n"), std::string::npos)
        << status.out;
    // Every entry, file times included, is as it was before the status ran.
    EXPECT_EQ(Snapshot(inst.path()), before);

    // Bad input is said plainly.
    ProcessResult notArchive = Status(inst.Native("data/intro.bik"), inst);
    EXPECT_EQ(notArchive.exitCode, 1);
    EXPECT_NE(notArchive.err.find("no patch archive"), std::string::npos) << notArchive.err;
    ProcessResult noFolder =
        RunProgram(BuiltProgram("patchbuild"), {"--status", archive, inst.Native("none")}, "/");
    EXPECT_NE(noFolder.exitCode, 0);
    EXPECT_NE(noFolder.err.find("is not a folder"), std::string::npos) << noFolder.err;
}

// A file that an archive creates or removes, found present with content the archive does not know,
// is left alone; and a created file is never written through a link.
TEST(Releases, UnknownFilesAndLinksAreLeftAlone) {
    Product product;
    const std::string archive =
        product.Build("plain.kpa", {"--label", "1.0", "--label", "2.0", "--label", "3.0"});
    {
        SCOPED_TRACE("present and unknown");
        Installation inst;
        // extra.pak and dlc.pak, which the archive creates, and intro.bik, which it removes, all
        // get content no release has.
        InstallRelease(inst, product.versions[0],
                       {{"data/extra.pak", ToBytes("mine")}, {"data/dlc/dlc.pak", ToBytes("m2")}});
        inst.Put("data/intro.bik", ToBytes("my own intro"));
        inst.AttachArchive(ReadBytes(archive));
        ProcessResult r = inst.Run({}, {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        // The run fails, leaves all three as they are and makes no backup of intro.bik, yet
        // app.exe still reaches 3.0.
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(inst.Get("data/extra.pak"), ToBytes("mine"));
        EXPECT_EQ(inst.Get("data/dlc/dlc.pak"), ToBytes("m2"));
        EXPECT_EQ(inst.Get("data/intro.bik"), ToBytes("my own intro"));
        EXPECT_FALSE(inst.Has("data/intro.old"));
        for (const char* name : {"data\\extra.pak", "data\\dlc\\dlc.pak", "data\\intro.bik"})
            EXPECT_NE(r.out.find(WrongVersion(name)), std::string::npos) << r.out;
        EXPECT_EQ(inst.Get("app.exe"), product.versions[2].at("app.exe"));
    }
    for (const char* link : {"data", "data/dlc"}) {
        SCOPED_TRACE(link);
        TempDir outside;
        Installation inst;
        // Release 2.0 has no data/dlc folder, so a link can take its place. The data folder has to
        // be moved out first before a link can take its name.
        InstallRelease(inst, product.versions[1]);
        if (std::string(link) == "data/dlc") {
            ASSERT_EQ(symlink(outside.path().c_str(), inst.Native(link).c_str()), 0);
        } else {
            // The whole data folder elsewhere, reached through a link.
            fs::rename(inst.Native("data"), outside / "data");
            ASSERT_EQ(symlink((outside / "data").c_str(), inst.Native(link).c_str()), 0);
        }
        inst.AttachArchive(ReadBytes(archive));
        // Nothing behind either link may change: outside is compared entry by entry, and the run
        // must say that a folder is a link.
        const auto before = Snapshot(outside.path());
        ProcessResult r = inst.Run({}, {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(Snapshot(outside.path()), before);
        EXPECT_NE(r.out.find(Utf8(u8"フォルダがリンクです")), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// The status as JSON, for a support tool or a publisher's script: the same verdicts as the text,
// with names and labels as JSON strings.
TEST(Releases, TheStatusAsJsonSaysWhatTheTextSays) {
    Product product;
    const std::string plain =
        product.Build("plain.kpa", {"--label", "1.0", "--label", "2.0", "--label", "3.0"});
    struct Case {
        std::size_t from;
        bool playerModified;
        int exitCode;
        std::vector<std::string> said;
    };
    // Each case lists fragments that must appear in the JSON: file objects, counts and the final
    // verdict. JSON doubles the backslashes in names, so data\dlc\dlc.pak appears as
    // "data\\\\dlc\\\\dlc.pak" in the literal.
    const Case cases[] = {
        {0,
         true,
         1,
         {"{\"name\": \"app.exe\", \"version\": \"1.0\", \"steps\": [\"1.0 --> 2.0\", \"2.0 --> "
          "3.0\"], \"up_to_date\": false, \"problem\": null}",
          "{\"name\": \"data\\\\dlc\\\\dlc.pak\", \"version\": \"absent\", \"steps\": [\"2.0 --> "
          "3.0\"], \"up_to_date\": false, \"problem\": null}",
          "{\"name\": \"player.cfg\", \"version\": \"unknown\", \"steps\": [], \"up_to_date\": "
          "false, \"problem\": \"at no version that the archive updates\"}",
          "\"to_update\": 4,", "\"up_to_date\": 0,", "\"with_problem\": 1,",
          "\"scratch_file_can_be_made\": true,", "\"enough\": true}", "\"succeeds\": false\n}\n"}},
        {1,
         false,
         0,
         {"{\"name\": \"player.cfg\", \"version\": \"3.0\", \"steps\": [], \"up_to_date\": true, "
          "\"problem\": null}",
          "\"to_update\": 3,", "\"up_to_date\": 2,", "\"succeeds\": true\n}\n"}},
    };
    for (const Case& c : cases) {
        Installation inst;
        InstallRelease(
            inst, product.versions[c.from],
            c.playerModified ? Version{{"player.cfg", ToBytes("volume=11\n")}} : Version{});
        ProcessResult json =
            RunProgram(BuiltProgram("patchbuild"), {"--status", plain, "--json", inst.path()}, "/");
        EXPECT_EQ(json.exitCode, c.exitCode) << json.out << json.err;
        // The JSON run exits as the text status does for the same installation.
        EXPECT_EQ(json.exitCode, Status(plain, inst).exitCode);
        // The output must begin with an object whose "files" array opens its first entry on the
        // third line.
        EXPECT_EQ(json.out.rfind("{\n  \"files\": [\n    {", 0), 0u) << json.out;
        for (const std::string& text : c.said)
            EXPECT_NE(json.out.find(text), std::string::npos) << text << "\n" << json.out;
    }
}

}  // namespace
}  // namespace kestrane::test
