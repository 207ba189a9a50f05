// patchbuild --status and the updater on the same folders: the status is the plan the updater
// carries out, so both give the same verdict and the same reason, and a run that the plan refuses
// changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/e2e/installation.h"
#include "tests/e2e/updater_lines.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

const Bytes v1 = RandomBytes(3000, 1), v2 = RandomBytes(3100, 2);

ProcessResult Status(const Installation& inst) {
    return RunProgram(BuiltProgram("patchbuild"), {"--status", inst.updater(), inst.path()}, "/");
}

// a.bin comes first in every archive: a run that started would change it before meeting the
// trouble.
std::vector<ArchiveRecord> WithFirstFile(std::vector<TargetVersions> chains,
                                         const std::vector<ArchiveRecord>& more = {}) {
    chains.insert(chains.begin(), {"a.bin", {v1, v2}});
    std::vector<ArchiveRecord> records = ChainRecords(chains);
    records.insert(records.end(), more.begin(), more.end());
    return records;
}

TEST(RunPlanAgreement, StatusAndUpdaterGiveTheSameVerdictAndReason) {
    const std::string longName(253, 'n');  // fits, but its backup name would not
    struct Case {
        const char* what;
        std::vector<ArchiveRecord> records;
        // outside: a folder beside the installation. False: cannot be set up here.
        std::function<bool(Installation&, const std::string& outside)> prepare;
        std::string file;  // the target that stops the run, or none
        std::string statusReason, updaterReason;
    };
    const auto install = [](std::initializer_list<const char*> list) {
        // A copy: the list's own array ends with the expression that made it.
        return [names = std::vector<const char*>(list)](Installation& inst, const std::string&) {
            for (const char* name : names) inst.Put(name, v1);
            return true;
        };
    };
    const Case cases[] = {
        {"nothing in the way", WithFirstFile({{"sub\\b.bin", {v1, v2}}}),
         install({"a.bin", "sub\\b.bin"}), "", "", ""},
        {"a product file that is a link to a file outside", WithFirstFile({{"b.bin", {v1, v2}}}),
         [](Installation& inst, const std::string& outside) {
             inst.Put("a.bin", v1);
             WriteBytes(outside + "/b.bin", v1);
             return symlink((outside + "/b.bin").c_str(), inst.Native("b.bin").c_str()) == 0;
         },
         "", "", ""},
        {"a removal whose backup name is a link to a file outside",
         WithFirstFile({}, {RemovalRecord("gone.dat", v1, "1.0 --> 2.0"),
                            AbsentFinalRecord("gone.dat", "2.0")}),
         [](Installation& inst, const std::string& outside) {
             inst.Put("a.bin", v1);
             inst.Put("gone.dat", v1);
             WriteBytes(outside + "/b.bin", v1);
             return symlink((outside + "/b.bin").c_str(), inst.Native("gone.old").c_str()) == 0;
         },
         "", "", ""},
        {"a backup name that is a folder", WithFirstFile({{"sub\\b.bin", {v1, v2}}}),
         [](Installation& inst, const std::string&) {
             inst.Put("a.bin", v1);
             inst.Put("sub\\b.bin", v1);
             return fs::create_directory(inst.Native("sub\\b.old"));
         },
         "sub\\b.bin", "cannot be replaced", Utf8(u8"ファイルを置き換えられません")},
        {"a read-only backup", WithFirstFile({{"sub\\b.bin", {v1, v2}}}),
         [](Installation& inst, const std::string&) {
             inst.Put("a.bin", v1);
             inst.Put("sub\\b.bin", v1);
             inst.Put("sub\\b.old", v2);
             return chmod(inst.Native("sub\\b.old").c_str(), 0444) == 0;
         },
         "sub\\b.bin", "access denied", Utf8(u8"アクセスが拒否されました")},
        {"a backup name that is another file of the product",
         WithFirstFile({{"tool.exe", {v1, v2}}, {"tool.old", {v1}}}),
         install({"a.bin", "tool.exe", "tool.old"}), "tool.exe",
         "its backup name is another file of the product",
         Utf8(u8"バックアップの名前が製品の別のファイルと同じです")},
        {"the removal of a file whose backup name is its own",
         WithFirstFile({}, {RemovalRecord("keep.old", v1, "1.0 --> 2.0"),
                            AbsentFinalRecord("keep.old", "2.0")}),
         install({"a.bin", "keep.old"}), "keep.old", "no backup name can be made for it",
         Utf8(u8"バックアップの名前が作れません")},
        {"a name whose backup name does not fit", WithFirstFile({{longName, {v1, v2}}}),
         [&longName](Installation& inst, const std::string&) {
             inst.Put("a.bin", v1);
             inst.Put(longName, v1);
             return true;
         },
         longName, "no backup name can be made for it", Utf8(u8"バックアップの名前が作れません")},
        {"a folder that takes no new file, holding a probe a crash left (immutable)",
         WithFirstFile({{"sub\\b.bin", {v1, v2}}}),
         [](Installation& inst, const std::string&) {
             inst.Put("a.bin", v1);
             inst.Put("sub\\b.bin", v1);
             inst.Put("sub\\_a_._b_", ToBytes("left by a crash"));
             return std::system(("chattr +i '" + inst.Native("sub") + "' 2>/dev/null").c_str()) ==
                    0;
         },
         "sub\\b.bin", "access denied", Utf8(u8"アクセスが拒否されました")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outside;
        Installation inst;
        inst.AttachArchive(EncodeArchive(c.records));
        if (!c.prepare(inst, outside.path())) {
            std::cout << "skipped here: " << c.what << "\n";
            continue;
        }
        const ProcessResult status = Status(inst);
        const ProcessResult run = inst.Run();
        std::system(("chattr -i '" + inst.Native("sub") + "' 2>/dev/null").c_str());
        const int verdict = c.file.empty() ? 0 : 1;
        EXPECT_EQ(status.exitCode, verdict) << status.out << status.err;
        EXPECT_EQ(run.exitCode, verdict) << run.out;
        if (c.file.empty()) {
            EXPECT_NE(status.out.find("the update would succeed"), std::string::npos) << status.out;
            EXPECT_EQ(inst.Get("a.bin"), v2);
            // A link is replaced as a name: what it pointed to is left as it was.
            if (FileExists(outside / "b.bin")) {
                EXPECT_EQ(ReadBytes(outside / "b.bin"), v1);
            }
            continue;
        }
        EXPECT_NE(status.out.find("[" + c.file +
                                  "] 1.0: 1 step (1.0 --> 2.0); problem: " + c.statusReason + "\n"),
                  std::string::npos)
            << status.out;
        EXPECT_NE(run.out.find(CannotReplace(c.file, c.updaterReason)), std::string::npos)
            << run.out;
        // Refused before its first change.
        EXPECT_EQ(inst.Get("a.bin"), v1);
        EXPECT_FALSE(inst.Has("a.old"));
    }
}

// A probe file that a crash left in a folder is no proof that the folder takes files, and the run
// that finds it removes it as it removes a stale scratch file.
TEST(RunPlanAgreement, AProbeLeftByACrashIsRemoved) {
    Installation inst;
    inst.AttachArchive(EncodeArchive(WithFirstFile({{"sub\\b.bin", {v1, v2}}})));
    inst.Put("a.bin", v1);
    inst.Put("sub\\b.bin", v1);
    inst.Put("sub\\_a_._b_", ToBytes("left by a crash"));
    const ProcessResult run = inst.Run();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(inst.Get("sub\\b.bin"), v2);
    EXPECT_FALSE(inst.Has("sub\\_a_._b_"));
}

}  // namespace
}  // namespace kestrane::test
