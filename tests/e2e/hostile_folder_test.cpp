// The updater in folders that someone else prepared: links planted where it writes, files that are
// not files, files in use or read-only, names that alias each other, two runs at once. Each case
// is judged by what lies outside the folder, what every target holds, what the run reports, and
// that it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "tests/e2e/installation.h"
#include "tests/e2e/updater_lines.h"
#include "tests/support/fixtures.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

const std::string kInUse = Utf8(u8"ファイルが使用中です");

std::string Missing(const std::string& name) {
    return Utf8(u8"エラー：ファイル '") + name + Utf8(u8"' がありません。\n");
}

// Every entry under a folder, links not followed: a link's text, a file's bytes, the type of
// anything else.
std::map<std::string, Bytes> Snapshot(const std::string& folder) {
    std::map<std::string, Bytes> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(e.path(), folder).string();
        if (e.is_symlink()) {
            entries[relative] = ToBytes("link:" + fs::read_symlink(e.path()).string());
        } else if (e.is_regular_file()) {
            entries[relative] = ReadBytes(e.path().string());
        } else {
            entries[relative] = ToBytes(e.is_directory() ? "folder" : "special");
        }
    }
    return entries;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each target holds one of its versions (a name that is no longer a regular file, reached or not
// through links, is judged by its case).
void ExpectKnownVersions(const Installation& inst, const std::vector<TargetVersions>& product,
                         const std::string& when) {
    for (const TargetVersions& t : product) {
        struct stat st;
        if (stat(inst.Native(t.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::set<Digest> known;
        for (const Bytes& v : t.versions) known.insert(Md5Of(v));
        EXPECT_EQ(known.count(Md5Of(inst.Get(t.name))), 1u) << t.name << " " << when;
    }
}

Bytes Changed(Bytes b, std::size_t at) {
    b[at] ^= 0x5A;
    return b;
}

struct HostileCase {
    const char* what;
    std::vector<TargetVersions> product;  // installed at their first versions
    // Prepares the folder and the place outside it; what it returns lives during the run.
    std::function<std::shared_ptr<void>(Installation&, const std::string& outside)> plant;
    int exitCode;
    std::string outputHas;
    std::function<void(const Installation&, const std::string& outside)> check;
};

std::vector<HostileCase> HostileCases() {
    const Bytes v1 = RandomBytes(40000, 11), v2 = Changed(v1, 20000);
    const Bytes w1 = RandomBytes(3000, 12), w2 = Changed(w1, 10);
    const Bytes secret = ToBytes("the publisher's private key\n");
    auto plantSecret = [secret](const std::string& outside) {
        WriteBytes(outside + "/secret", secret);
        return outside + "/secret";
    };
    auto finalVersions = [](std::vector<TargetVersions> product) {
        return [product](const Installation& inst, const std::string&) {
            for (const TargetVersions& t : product) {
                EXPECT_TRUE(IsRegularFile(inst.Native(t.name))) << t.name;
                EXPECT_EQ(inst.Get(t.name), t.versions.back()) << t.name;
            }
        };
    };
    std::vector<HostileCase> cases;
    {
        std::vector<TargetVersions> product = {{"config.old", {v1, v2}}, {"CACHE.OLD", {w1, w2}}};
        cases.push_back({"a target named like its own backup", product,
                         [](Installation&, const std::string&) { return nullptr; }, 0,
                         Utf8(u8"ファイル [config.old] は最新です。(2.0)"),
                         [product, finalVersions](const Installation& inst, const std::string& o) {
                             finalVersions(product)(inst, o);
                             EXPECT_EQ(Snapshot(inst.path()).size(), 3u) << "no extra file";
                         }});
    }
    {
        std::vector<TargetVersions> product = {{"app.bin", {v1, v2}}};
        cases.push_back({"the scratch file is a link to a file outside", product,
                         [plantSecret](Installation& inst, const std::string& outside) {
                             fs::create_symlink(plantSecret(outside), inst.Native("_a_._b_"));
                             return nullptr;
                         },
                         0, "", finalVersions(product)});
        cases.push_back({"the scratch file is a hard link to a file outside", product,
                         [plantSecret](Installation& inst, const std::string& outside) {
                             fs::create_hard_link(plantSecret(outside), inst.Native("_a_._b_"));
                             return nullptr;
                         },
                         0, "", finalVersions(product)});
        cases.push_back(
            {"the backup name is a link to a file outside", product,
             [plantSecret](Installation& inst, const std::string& outside) {
                 fs::create_symlink(plantSecret(outside), inst.Native("app.old"));
                 return nullptr;
             },
             0, "",
             [product, finalVersions, v1](const Installation& inst, const std::string& o) {
                 finalVersions(product)(inst, o);
                 EXPECT_TRUE(IsRegularFile(inst.Native("app.old")));
                 EXPECT_EQ(inst.Get("app.old"), v1);
             }});
        cases.push_back({"the target is a link to a file outside", product,
                         [v1](Installation& inst, const std::string& outside) {
                             WriteBytes(outside + "/app.bin", v1);
                             fs::remove(inst.Native("app.bin"));
                             fs::create_symlink(outside + "/app.bin", inst.Native("app.bin"));
                             return nullptr;
                         },
                         0, "", finalVersions(product)});
        cases.push_back({"the target is read-only", product,
                         [](Installation& inst, const std::string&) {
                             chmod(inst.Native("app.bin").c_str(), 0444);
                             return nullptr;
                         },
                         1, CannotReplace("app.bin", Utf8(u8"アクセスが拒否されました")),
                         [v1](const Installation& inst, const std::string&) {
                             EXPECT_EQ(inst.Get("app.bin"), v1);
                             EXPECT_FALSE(inst.Has("app.old")) << "nothing changed";
                         }});
        cases.push_back({"the target is held open by another program", product,
                         [](Installation& inst, const std::string&) -> std::shared_ptr<void> {
                             int fd = open(inst.Native("app.bin").c_str(), O_RDONLY);
                             struct flock lock = {};
                             lock.l_type = F_RDLCK;
                             EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
                             return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
                         },
                         1, CannotReplace("app.bin", kInUse),
                         [v1](const Installation& inst, const std::string&) {
                             EXPECT_EQ(inst.Get("app.bin"), v1);
                         }});
        cases.push_back({"the target is a FIFO", product,
                         [](Installation& inst, const std::string&) {
                             fs::remove(inst.Native("app.bin"));
                             mkfifo(inst.Native("app.bin").c_str(), 0644);
                             return nullptr;
                         },
                         1, Missing("app.bin"), nullptr});
        cases.push_back({"the target is a link to a device", product,
                         [](Installation& inst, const std::string&) {
                             fs::remove(inst.Native("app.bin"));
                             fs::create_symlink("/dev/zero", inst.Native("app.bin"));
                             return nullptr;
                         },
                         1, Missing("app.bin"), nullptr});
    }
    {
        std::vector<TargetVersions> product = {{"sub\\file.bin", {v1, v2}}};
        cases.push_back({"a folder on the way is a link to a folder outside", product,
                         [v1](Installation& inst, const std::string& outside) {
                             fs::remove_all(inst.Native("sub"));
                             fs::create_directory(outside + "/elsewhere");
                             WriteBytes(outside + "/elsewhere/file.bin", v1);
                             fs::create_symlink(outside + "/elsewhere", inst.Native("sub"));
                             return nullptr;
                         },
                         1, CannotReplace("sub\\file.bin", Utf8(u8"フォルダがリンクです")),
                         nullptr});
    }
    {
        // Spellings that Windows finds as one file (a "." component, another case, trailing dots)
        // are one target: it is updated once, and no spelling reports a step on a file that
        // another spelling already moved on.
        Bytes a1 = RandomBytes(1000, 13), a2(a1.begin(), a1.begin() + 900);
        Bytes tail = RandomBytes(50, 14);
        a2.insert(a2.end(), tail.begin(), tail.end());
        std::vector<TargetVersions> product = {
            {"a.bin", {a1, a2}}, {".\\a.bin", {a1, a2}}, {"A.BIN.", {a1, a2}}};
        cases.push_back(
            {"spellings of one file", product,
             [](Installation&, const std::string&) { return nullptr; }, 0,
             Utf8(
                 u8"　成功：ファイル [a.bin] を更新しました。(1.0 --> 2.0)\nファイル [a.bin] は最新"
                 u8"です。(2.0)\n"),
             [a2](const Installation& inst, const std::string&) {
                 EXPECT_EQ(inst.Get("a.bin"), a2);
             }});
    }
    return cases;
}

void RunHostileCase(const HostileCase& c) {
    Installation inst;
    TempDir outside;
    for (const TargetVersions& t : c.product) inst.Put(t.name, t.versions.front());
    inst.AttachArchive(EncodeArchive(ChainRecords(c.product)));
    std::shared_ptr<void> held = c.plant(inst, outside.path());
    const auto before = Snapshot(outside.path());

    ProcessResult r = RunningProgram(inst.updater(), {}, "/").Wait(60);
    held.reset();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.outputHas), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(outside.path()), before) << "something outside the folder changed";
    ExpectKnownVersions(inst, c.product, c.what);
    if (c.check) c.check(inst, outside.path());
}

TEST(HostileFolder, NothingOutsideIsTouchedAndEveryTargetHoldsAKnownVersion) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.what);
        try {
            RunHostileCase(c);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();  // a file the case expects is gone
        }
    }
}

TEST(HostileFolder, DevicesAreNeitherReadNorNamed) {
    Installation inst;
    for (const char* name : {"AUX", "sub\\com1.txt", "nul .dat", "CONOUT$", "Lpt9.log."}) {
        SCOPED_TRACE(name);
        inst.AttachArchive(EncodeArchive(ChainRecords({{name, {RandomBytes(10, 1)}}})));
        ProcessResult r = RunningProgram(inst.updater(), {}, "/").Wait(60);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(Utf8(u8"正常なアップデートファイルではありません。")),
                  std::string::npos);
    }
    for (const char* path : {"/dev/zero", "/dev/null"}) {
        for (std::vector<std::string> args : {std::vector<std::string>{"-I", path}, {path}}) {
            ProcessResult r = RunningProgram(inst.updater(), args, "/").Wait(60);
            EXPECT_FALSE(r.timedOut) << path;
            EXPECT_EQ(r.exitCode, 1) << path;
        }
    }
}

// Names that Windows cannot hold are refused as damage on every build, before any change, whatever
// the record that holds them; and no control character of an archive reaches the terminal raw.
TEST(HostileFolder, NamesWindowsCannotHoldAreRefusedOnEveryBuild) {
    const Bytes content = RandomBytes(10, 1), next = RandomBytes(12, 2);
    for (const char* name : {"bad|name.txt", "what?.txt", "q\"uote.txt", "sub\\st*r.txt",
                             "esc\033[2J.txt", "cr\rname.txt", "a:stream.txt"}) {
        SCOPED_TRACE(name);
        const std::vector<std::vector<ArchiveRecord>> archives = {
            {CreationRecord(name, content, "0 --> 1.0")},
            ChainRecords({{"ok.txt", {content, next}}, {name, {content, next}}}),
            ChainRecords({{"ok.txt", {content, next}}, {name, {content}}}),
        };
        for (const std::vector<ArchiveRecord>& records : archives) {
            Installation inst;
            inst.Put("ok.txt", content);
            inst.AttachArchive(EncodeArchive(records));
            const ProcessResult r = inst.Run();
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(Utf8(u8"正常なアップデートファイルではありません。")),
                      std::string::npos);
            EXPECT_EQ(inst.Get("ok.txt"), content);
            EXPECT_EQ(std::distance(fs::directory_iterator(inst.path()), fs::directory_iterator()),
                      2);  // ok.txt and the updater
            const ProcessResult listed = inst.Run({"-F"});
            for (const std::string& output : {r.out, r.err, listed.out, listed.err}) {
                EXPECT_EQ(output.find('\033'), std::string::npos);
                EXPECT_EQ(output.find('\r'), std::string::npos);
            }
        }
    }
    // A comment is the archive's text too: shown, never obeyed.
    Installation inst;
    inst.Put("ok.txt", content);
    std::vector<ArchiveRecord> records = ChainRecords({{"ok.txt", {content, next}}});
    records[0].comment = "1.0 \033[2J\r--> 2.0";
    inst.AttachArchive(EncodeArchive(records));
    const ProcessResult listed = inst.Run({"-F"});
    EXPECT_NE(listed.out.find("Comment: [1.0 ?[2J?--> 2.0]"), std::string::npos) << listed.out;
    const ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("(1.0 ?[2J?--> 2.0)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
}

// Run as root, the updater gives a replaced file its owner's file back: a file of another user
// stays theirs, and a set-user-id program does not become root's.
TEST(HostileFolder, AReplacedFileKeepsItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files of another user";
    const Bytes v1 = RandomBytes(5000, 21), v2 = Changed(v1, 100);
    Installation inst;
    inst.Put("tool", v1);
    ASSERT_EQ(chown(inst.Native("tool").c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(inst.Native("tool").c_str(), 04750), 0);
    inst.AttachArchive(EncodeArchive(ChainRecords({{"tool", {v1, v2}}})));
    ProcessResult r = inst.Run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* name : {"tool", "tool.old"}) {
        struct stat st;
        ASSERT_EQ(lstat(inst.Native(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u) << name;
        EXPECT_EQ(st.st_gid, 23456u) << name;
        EXPECT_EQ(st.st_mode & 07777, 04750u) << name;
    }
    EXPECT_EQ(inst.Get("tool"), v2);
}

// Run as root in an installation of another user, what the updater creates (folders on the way,
// the new file) takes the owner and group of its folder: that user's next run can replace it.
TEST(HostileFolder, CreatedEntriesTakeTheOwnerOfTheirFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files of another user";
    const Bytes v1 = RandomBytes(300, 1), v2 = RandomBytes(310, 2), n1 = RandomBytes(200, 3);
    Installation inst;
    inst.Put("a.bin", v1);
    inst.AttachArchive(EncodeArchive([&] {
        std::vector<ArchiveRecord> records = ChainRecords({{"a.bin", {v1, v2}}});
        records.push_back(CreationRecord("data\\dlc\\n.txt", n1, "0 --> 1.0"));
        return records;
    }()));
    for (const auto& entry : fs::recursive_directory_iterator(inst.path()))
        ASSERT_EQ(lchown(entry.path().c_str(), 12345, 23456), 0);
    ASSERT_EQ(chown(inst.path().c_str(), 12345, 23456), 0);
    ProcessResult r = inst.Run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* name : {"data", "data/dlc", "data/dlc/n.txt", "a.bin", "a.old"}) {
        struct stat st;
        ASSERT_EQ(lstat(inst.Native(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 12345u) << name;
        EXPECT_EQ(st.st_gid, 23456u) << name;
    }
    EXPECT_EQ(inst.Get("data\\dlc\\n.txt"), n1);
}

// A folder on the way moved away and replaced by a link to a folder outside while the scratch file
// of its step is written: the step finds it before placing anything, and nothing is written
// outside (the replaced file there, its backup, a created file).
TEST(HostileFolder, AFolderSwappedForALinkDuringAStepIsNeverWrittenThrough) {
    const Bytes from = RandomBytes(2u << 20, 31);
    Bytes to = from;
    to[12345] ^= 1;
    struct Case {
        const char* what;
        std::string folder;  // the folder swapped
        std::vector<ArchiveRecord> records;
    };
    const Case cases[] = {
        {"a replacement in sub", "sub", ChainRecords({{"sub\\big.bin", {from, to}}})},
        {"a creation in new", "new", {CreationRecord("new\\big.bin", to, "0 --> 1.0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outside;
        Installation inst;
        if (c.folder == "sub") inst.Put("sub\\big.bin", from);
        fs::create_directories(inst.Native(c.folder));
        inst.AttachArchive(EncodeArchive(c.records));
        // Every file call slowed down: the scratch file takes a few seconds to write.
        RunningProgram run(inst.updater(), {}, "/", {{"KESTRANE_FAULT", "slow:5000"}});
        // Once the step writes (its source already open), the folder goes.
        const std::string scratch = inst.Native("_a_._b_");
        const auto writing = [&scratch] {
            std::error_code error;
            const auto size = fs::file_size(scratch, error);
            return !error && size > 0;
        };
        for (int i = 0; i < 3000 && !writing(); ++i) usleep(10000);
        ASSERT_TRUE(writing());
        fs::rename(inst.Native(c.folder), outside / "moved");
        fs::create_directory_symlink(outside / "moved", inst.Native(c.folder));
        const ProcessResult r = run.Wait();
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(Utf8(u8"フォルダがリンクです")), std::string::npos) << r.out;
        EXPECT_FALSE(FileExists(outside / "moved/big.old"));
        if (c.folder == "sub") {
            EXPECT_EQ(ReadBytes(outside / "moved/big.bin"), from);
        } else {
            EXPECT_FALSE(FileExists(outside / "moved/big.bin"));
        }
        EXPECT_FALSE(FileExists(scratch));
    }
}

// Two updaters started together, again and again with varied delays: each file ends at one of its
// versions, and a run that reports success left every file final.
TEST(HostileFolder, TwoRunsAtOnceLoseNothing) {
    std::vector<TargetVersions> product;
    for (int i = 0; i < 3; ++i) {
        Bytes v1 = RandomBytes(3 << 20, 30 + i), v2 = Changed(v1, 1 << 20);
        Bytes v3 = Changed(v2, 2 << 20);
        product.push_back({"big" + std::to_string(i) + ".bin", {v1, v2, v3}});
    }
    const Bytes archive = EncodeArchive(ChainRecords(product));
    int successes = 0, overlaps = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Installation inst;
        for (const TargetVersions& t : product) inst.Put(t.name, t.versions.front());
        inst.AttachArchive(archive);
        RunningProgram first(inst.updater(), {}, "/");
        usleep(static_cast<useconds_t>((round % 8) * 7000));
        RunningProgram second(inst.updater(), {}, "/");
        ProcessResult a = first.Wait(120), b = second.Wait(120);
        ASSERT_FALSE(a.timedOut || b.timedOut);
        ExpectKnownVersions(inst, product, "after two runs");
        for (const ProcessResult* r : {&a, &b}) {
            if (r->exitCode != 0) continue;
            ++successes;
            for (const TargetVersions& t : product)
                EXPECT_EQ(inst.Get(t.name), t.versions.back()) << t.name << "\n" << r->out;
        }
        if (a.exitCode != 0 || b.exitCode != 0) ++overlaps;
        // Whatever happened, a later run alone finishes the update.
        ProcessResult again = inst.Run();
        EXPECT_EQ(again.exitCode, 0) << again.out;
    }
    std::printf("two runs at once: %d successful runs, %d rounds where a run was refused\n",
                successes, overlaps);
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// A small file system of its own (tmpfs) mounted on a folder for one test; skipped where this
// machine does not let the test mount one.
class SmallVolume {
  public:
    SmallVolume(const std::string& folder, const char* size) : folder_(folder) {
        std::filesystem::create_directories(folder);
        const std::string options =
            std::string("mount -t tmpfs -o size=") + size + " tmpfs '" + folder + "' 2>/dev/null";
        mounted_ = std::system(options.c_str()) == 0;
    }
    ~SmallVolume() {
        if (mounted_) std::system(("umount -l '" + folder_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }
    // Leaves `free` bytes of the volume free, with a file of zeros.
    void LeaveFree(std::uint64_t free) {
        struct statvfs vfs;
        ASSERT_EQ(statvfs(folder_.c_str(), &vfs), 0);
        const std::uint64_t available = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
        ASSERT_GT(available, free);
        WriteBytes(folder_ + "/filler", Bytes(available - free, 0));
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};

std::string NativeName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// An installation in `folder` (created), with the updater and its archive beside the product.
void Install(const std::string& folder, const std::vector<TargetVersions>& product,
             const std::vector<ArchiveRecord>& records) {
    for (const TargetVersions& t : product) {
        const std::string path = folder + "/" + NativeName(t.name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, t.versions[0]);
    }
    Bytes image = ReadBytes(BuiltProgram("updater"));
    const Bytes archive = EncodeArchive(records);
    image.insert(image.end(), archive.begin(), archive.end());
    WriteBytes(folder + "/updater", image);
    chmod((folder + "/updater").c_str(), 0755);
}

void ExpectFirstVersions(const std::string& folder, const std::vector<TargetVersions>& product) {
    for (const TargetVersions& t : product) {
        const std::string path = folder + "/" + NativeName(t.name);
        EXPECT_TRUE(ReadBytes(path) == t.versions[0]) << t.name;
        EXPECT_FALSE(FileExists(fs::path(path).replace_extension(".old").string())) << t.name;
    }
    EXPECT_FALSE(FileExists(folder + "/_a_._b_"));
}

// Twenty files rewritten whole on a volume with room for the largest one and its margin, but not
// for every new version beside its backup: the run is refused before its first change, instead of
// stopping with some files new and some old.
TEST(CheckBeforeFirstChange, RoomForTheWholeRunNotJustTheLargestFile) {
    TempDir root;
    SmallVolume volume(root / "volume", "48m");
    if (!volume.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    std::vector<TargetVersions> product;
    for (unsigned i = 0; i < 20; ++i) {
        product.push_back({"file" + std::to_string(i) + ".bin",
                           {RandomBytes(200000, 100 + i), RandomBytes(200000, 200 + i)}});
    }
    const std::string folder = root / "volume/product";
    Install(folder, product, ChainRecords(product));
    // The largest new version and the margin fit twice; twenty new versions beside their backups
    // do not.
    volume.LeaveFree(3u << 20);
    ProcessResult r = RunProgram(folder + "/updater", {}, "/");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(Utf8(u8"エラー：ディスクの空き容量が足りません。(")), std::string::npos)
        << r.out;
    ExpectFirstVersions(folder, product);
}

// What stops a step in one folder while the files beside it are updated: a subfolder on another
// file system (the swap is a rename from the scratch file), a backup name that is a folder, a
// read-only backup. Each is found before the first change; nothing changes.
TEST(CheckBeforeFirstChange, WhatStopsOneFolderStopsTheRunBeforeItsFirstChange) {
    const Bytes a1 = RandomBytes(3000, 1), a2 = RandomBytes(3000, 2);
    const std::vector<TargetVersions> product = {
        {"a.bin", {a1, a2}}, {"sub\\b.bin", {a1, a2}}, {"z.bin", {a1, a2}}};
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> prepare;  // false: cannot be set up here
        std::string reason;
    };
    std::vector<std::unique_ptr<SmallVolume>> volumes;
    const Case cases[] = {
        {"a subfolder on another file system",
         [&volumes](const std::string& folder) {
             // The subfolder's files moved onto a volume of its own mounted in their place.
             const Bytes b = ReadBytes(folder + "/sub/b.bin");
             fs::remove_all(folder + "/sub");
             volumes.push_back(std::make_unique<SmallVolume>(folder + "/sub", "4m"));
             WriteBytes(folder + "/sub/b.bin", b);
             return volumes.back()->mounted();
         },
         Utf8(u8"ファイルを置き換えられません")},
        {"a backup name that is a folder",
         [](const std::string& folder) { return fs::create_directory(folder + "/sub/b.old"); },
         Utf8(u8"ファイルを置き換えられません")},
        {"a read-only backup",
         [](const std::string& folder) {
             WriteBytes(folder + "/sub/b.old", ToBytes("kept"));
             return chmod((folder + "/sub/b.old").c_str(), 0444) == 0;
         },
         Utf8(u8"アクセスが拒否されました")},
        {"a subfolder that takes no new file (immutable)",
         [](const std::string& folder) {
             return std::system(("chattr +i '" + folder + "/sub' 2>/dev/null").c_str()) == 0;
         },
         Utf8(u8"アクセスが拒否されました")},
    };
    for (const Case& c : cases) {
        TempDir root;
        const std::string folder = root / "product";
        Install(folder, product, ChainRecords(product));
        if (!c.prepare(folder)) {
            std::cout << "skipped here: " << c.what << "\n";
            continue;
        }
        ProcessResult r = RunProgram(folder + "/updater", {}, "/");
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.out.find(CannotReplace("sub\\b.bin", c.reason)), std::string::npos)
            << c.what << r.out;
        EXPECT_EQ(ReadBytes(folder + "/a.bin"), a1) << c.what;
        EXPECT_EQ(ReadBytes(folder + "/z.bin"), a1) << c.what;
        EXPECT_EQ(ReadBytes(folder + "/sub/b.bin"), a1) << c.what;
        EXPECT_FALSE(FileExists(folder + "/a.old")) << c.what;
        std::system(("chattr -i '" + folder + "/sub' 2>/dev/null").c_str());
        volumes.clear();
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// A machine whose limit of open files is low: the first pass's workers may not open every file
// they want at once, and a file they could not open is tried again alone; no existing file is
// reported missing, and the update completes.
TEST(MachineLimits, ALowLimitOfOpenFilesReportsNoFileMissing) {
    std::vector<TargetVersions> product;
    for (unsigned i = 0; i < 150; ++i) {
        Bytes v1 = RandomBytes(3000, 300 + i), v2 = v1;
        v2[i] ^= 1;
        product.push_back({"f" + std::to_string(i) + ".bin", {v1, v2}});
    }
    TempDir root;
    const std::string folder = root / "product";
    Install(folder, product, ChainRecords(product));
    ProcessResult r =
        RunProgram("/bin/sh", {"-c", "ulimit -n 24; exec \"$0\"", folder + "/updater"}, "/",
                   {{"KESTRANE_THREADS", "4"}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const TargetVersions& t : product)
        EXPECT_TRUE(ReadBytes(folder + "/" + t.name) == t.versions[1]) << t.name;
}

}  // namespace
}  // namespace kestrane::test
