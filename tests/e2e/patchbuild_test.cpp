// patchbuild as a publisher runs it, and the updater applying what it writes.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/player_texts.h"
#include "patcher/launcher_settings.h"
#include "patcher/launcher_state.h"
#include "platform/publisher_io.h"
#include "platform/win32.h"
#include "tests/e2e/installation.h"
#include "tests/support/synthetic_image.h"
#include "digest/file_io.h"
#include "format/read/archive_reader.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Version folders of a small product under one scratch folder.
class Releases {
  public:
    void Put(const std::string& version, const std::string& name, const Bytes& content,
             long mtime = 1600000000) {
        fs::path path = fs::path(dir_.path()) / version / name;
        fs::create_directories(path.parent_path());
        WriteBytes(path.string(), content);
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    std::string Folder(const std::string& version) const { return dir_ / version; }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    ProcessResult Build(std::vector<std::string> args,
                        const std::map<std::string, std::string>& environment = {}) const {
        return RunProgram(BuiltProgram("patchbuild"), args, dir_.path(), environment);
    }

  private:
    TempDir dir_;
};

std::unique_ptr<PatchArchive> LoadFile(const std::string& path) {
    HANDLE h = OpenForReading(path.c_str());
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    auto archive = LoadPatchArchive(h, 0);
    CloseHandle(h);
    return archive;
}

struct Product {
    Releases releases;
    std::vector<std::map<std::string, Bytes>> versions;  // name ('/' separated) -> content
};

// Three versions: app.exe changes every time, data/table.bin once, readme.txt never; old.dll,
// only in version 1, is removed.
void MakeProduct(Product& p) {
    Bytes app = RandomBytes(40000, 1), table = RandomBytes(9000, 2), readme = ToBytes("read me\n");
    Bytes app2 = app, app3 = app, table3 = table;
    app2.insert(app2.begin() + 100, 300, 'n');
    app3.erase(app3.begin() + 20000, app3.begin() + 20500);
    app3[5] ^= 0xFF;
    table3[4000] ^= 1;
    p.versions = {
        {{"app.exe", app}, {"data/table.bin", table}, {"readme.txt", readme}, {"old.dll", app}},
        {{"app.exe", app2}, {"data/table.bin", table}, {"readme.txt", readme}},
        {{"app.exe", app3}, {"data/table.bin", table3}, {"readme.txt", readme}}};
    for (std::size_t v = 0; v < p.versions.size(); ++v) {
        for (const auto& [name, content] : p.versions[v]) {
            p.releases.Put("v" + std::to_string(v + 1), name, content,
                           1600000000 + 1000 * static_cast<long>(v));
        }
    }
}

TEST(Patchbuild, ArchiveLoadsBackAsWritten) {
    Product p;
    MakeProduct(p);
    ProcessResult r = p.releases.Build({"-o", "update.kpa", "--label", "1.0", "--label", "2.0",
                                        "--label", "3.0", "v1", "v2", "v3/"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto archive = LoadFile(p.releases / "update.kpa");
    ASSERT_FALSE(archive->damaged);
    struct Expected {
        std::string name, comment;
        const Bytes* result;
        bool step;
        DWORD timeLow;
    };
    auto ticks = [](long unixTime) {
        return static_cast<DWORD>(116444736000000000ULL +
                                  static_cast<unsigned long long>(unixTime) * 10000000ULL);
    };
    const Bytes none;  // stands for the digest absent below
    const Expected expected[] = {
        {"app.exe", "1.0 --> 2.0", &p.versions[1]["app.exe"], true, ticks(1600001000)},
        {"app.exe", "2.0 --> 3.0", &p.versions[2]["app.exe"], true, ticks(1600002000)},
        {"data\\table.bin", "2.0 --> 3.0", &p.versions[2]["data/table.bin"], true,
         ticks(1600002000)},
        {"old.dll", "1.0 --> 2.0", &none, true, ticks(1600000000)},
        {"app.exe", "3.0", &p.versions[2]["app.exe"], false, ticks(1600002000)},
        {"data\\table.bin", "3.0", &p.versions[2]["data/table.bin"], false, ticks(1600002000)},
        {"old.dll", "3.0", &none, false, 0},
        {"readme.txt", "3.0", &p.versions[2]["readme.txt"], false, ticks(1600002000)},
    };
    ASSERT_EQ(archive->recordCount, 8);
    for (int i = 0; i < 8; ++i) {
        const PatchRecord& record = *archive->RecordAt(i);
        EXPECT_EQ(record.name, expected[i].name) << i;
        EXPECT_EQ(record.comment, expected[i].comment) << i;
        const Digest digest =
            expected[i].result == &none ? kAbsentDigest : Md5Of(*expected[i].result);
        EXPECT_EQ(record.digest, digest) << i;
        EXPECT_EQ(record.delta != nullptr, expected[i].step) << i;
        EXPECT_EQ(record.fileTime.dwLowDateTime, expected[i].timeLow) << i;
        EXPECT_EQ((record.deltaOffset - 32) % 4, 0u) << "records start at 4-byte boundaries";
    }

    // Every payload is also one that the xdelta 1.1 tool applies to the version it starts from.
    const Bytes archiveBytes = ReadBytes(p.releases / "update.kpa");
    const std::pair<int, std::pair<int, std::string>> steps[] = {
        {0, {0, "app.exe"}}, {1, {1, "app.exe"}}, {2, {1, "data/table.bin"}}};
    for (const auto& [index, from] : steps) {
        const PatchRecord& record = *archive->RecordAt(index);
        TempDir dir;
        WriteBytes(dir / "payload",
                   Bytes(archiveBytes.begin() + record.deltaOffset,
                         archiveBytes.begin() + record.deltaOffset + record.deltaLength));
        WriteBytes(dir / "from", p.versions[from.first][from.second]);
        const std::string command =
            "xdelta patch " + (dir / "payload") + " " + (dir / "from") + " " + (dir / "to");
        ASSERT_EQ(std::system(command.c_str()), 0) << index;
        EXPECT_EQ(ReadBytes(dir / "to"), *expected[index].result) << index;
    }
}

TEST(Patchbuild, RealProgramsAsVersionsRoundTrip) {
    Releases releases;
    const char* programs[] = {"/bin/ls", "/bin/cp", "/bin/mv", "/bin/cat"};
    for (int v = 0; v < 4; ++v) {
        releases.Put("r" + std::to_string(v), "bin/tool.exe", ReadBytes(programs[v]));
        releases.Put("r" + std::to_string(v), "lib.dll", ReadBytes(programs[3 - v]));
    }
    ProcessResult r = releases.Build({"-o", "u.kpa", "r0", "r1", "r2", "r3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int start = 0; start < 3; ++start) {
        Installation inst;
        inst.Put("bin\\tool.exe", ReadBytes(programs[start]));
        inst.Put("lib.dll", ReadBytes(programs[3 - start]));
        inst.Put("u.kpa", ReadBytes(releases / "u.kpa"));
        inst.AttachArchive({});
        ProcessResult run = inst.Run({"u.kpa"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(inst.Get("bin\\tool.exe"), ReadBytes(programs[3]));
        EXPECT_EQ(inst.Get("lib.dll"), ReadBytes(programs[0]));
    }
}

TEST(Patchbuild, AttachedArchiveBringsEveryOlderVersionToTheNewest) {
    Product p;
    MakeProduct(p);
    for (bool direct : {false, true}) {
        std::vector<std::string> args = {"-o", "update.kpa", "v1", "v2", "v3"};
        if (direct) args.push_back("--direct");
        ASSERT_EQ(p.releases.Build(args).exitCode, 0);
        for (std::size_t start = 0; start < 3; ++start) {
            Installation inst;
            for (const auto& [name, content] : p.versions[start]) inst.Put(name, content);
            ProcessResult attach = p.releases.Build(
                {"--attach", BuiltProgram("updater"), "-o", inst.updater(), "update.kpa"});
            ASSERT_EQ(attach.exitCode, 0) << attach.err;
            ProcessResult r = inst.Run();
            EXPECT_EQ(r.exitCode, 0) << r.out;
            for (const auto& [name, content] : p.versions[2])
                EXPECT_EQ(inst.Get(name), content) << name;
            if (direct && start == 0) {
                EXPECT_NE(r.out.find("(v1 --> v3)"), std::string::npos)
                    << "one step from far behind";
                EXPECT_EQ(r.out.find("(v1 --> v2)"), std::string::npos);
            }
        }
    }
}

// A product file whose name is its own backup name is updated in place, without a backup.
TEST(Patchbuild, AProductFileNamedLikeABackupIsUpdated) {
    Releases releases;
    Bytes v1 = RandomBytes(6000, 5), v2 = v1;
    v2[3000] ^= 1;
    releases.Put("v1", "conf/Settings.OLD", v1);
    releases.Put("v2", "conf/Settings.OLD", v2);
    ProcessResult built = releases.Build({"-o", "u.kpa", "v1", "v2"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    Installation inst;
    inst.Put("conf\\Settings.OLD", v1);
    ASSERT_EQ(releases.Build({"--attach", BuiltProgram("updater"), "-o", inst.updater(), "u.kpa"})
                  .exitCode,
              0);
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(inst.Get("conf\\Settings.OLD"), v2);
}

TEST(Patchbuild, AttachReplacesAnArchiveAndDetachGivesItBack) {
    Product p;
    MakeProduct(p);
    ASSERT_EQ(p.releases.Build({"-o", "a.kpa", "v1", "v2"}).exitCode, 0);
    ASSERT_EQ(p.releases.Build({"-o", "b.kpa", "v2", "v3"}).exitCode, 0);
    ASSERT_EQ(
        p.releases.Build({"--attach", BuiltProgram("updater"), "-o", "up1", "a.kpa"}).exitCode, 0);
    ProcessResult attached = p.releases.Build({"--attach", "up1", "-o", "up2", "b.kpa"});
    ASSERT_EQ(attached.exitCode, 0);
    ProcessResult detached = p.releases.Build({"--detach", "up2", "-o", "back.kpa"});
    ASSERT_EQ(detached.exitCode, 0);
    EXPECT_EQ(ReadBytes(p.releases / "back.kpa"), ReadBytes(p.releases / "b.kpa"));
    // Each ends with one line saying what it wrote.
    const std::string archive = std::to_string(ReadBytes(p.releases / "b.kpa").size()) + " bytes";
    EXPECT_NE(attached.err.find(
                  "patchbuild: wrote up2: " + std::to_string(ReadBytes(p.releases / "up2").size()) +
                  " bytes, the updater with an archive of 3 files, 2 steps, " + archive + "\n"),
              std::string::npos)
        << attached.err;
    EXPECT_NE(
        detached.err.find("patchbuild: wrote back.kpa: the archive of up2 (3 files, 2 steps, " +
                          archive + ")\n"),
        std::string::npos)
        << detached.err;
    EXPECT_EQ(ReadBytes(p.releases / "up2").size(),
              ReadBytes(BuiltProgram("updater")).size() + ReadBytes(p.releases / "b.kpa").size());
    struct stat st;
    ASSERT_EQ(stat((p.releases / "up2").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the copy stays executable";
    ProcessResult none = p.releases.Build({"--detach", BuiltProgram("updater"), "-o", "none.kpa"});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.err.find("carries no archive"), std::string::npos);
    EXPECT_FALSE(FileExists(p.releases / "none.kpa"));
}

TEST(Patchbuild, BadInputFailsClearlyAndWritesNothing) {
    Product p;
    MakeProduct(p);
    p.releases.Put("v4", "app.exe", RandomBytes(100, 9));
    p.releases.Put("v4", "brand-new.dat", RandomBytes(100, 9));
    const std::string part(100, 'x');
    p.releases.Put("long", part + "/" + part + "/" + part, RandomBytes(10, 1));
    p.releases.Put("huge", "app.exe", {});
    ASSERT_EQ(truncate((p.releases / "huge/app.exe").c_str(), (1LL << 32) + 1), 0);  // sparse
    p.releases.Put("case", "App.exe", RandomBytes(10, 1));
    p.releases.Put("case", "APP.EXE", RandomBytes(10, 2));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"-o", "out.kpa", "v1", "missing"}, "'missing' is not a folder"},
        {{"-o", "out.kpa", "v1", "long"}, "longer than 255 bytes"},
        {{"-o", "out.kpa", "v1", "case"}, "are one file to Windows"},
        {{"-o", "out.kpa", "v1", "huge"}, "files of 4 GiB or more cannot be updated"},
        {{"-o", "out.kpa", "--label", "1.0", "v1", "v2"}, "one --label for every folder"},
        {{"-o", "out.kpa", "v1"}, "at least two version folders"},
        {{"v1", "v2"}, "-o ARCHIVE is required"},
        {{"--bogus"}, "unknown option"},
    };
    for (const Case& c : cases) {
        ProcessResult r = p.releases.Build(c.args);
        EXPECT_NE(r.exitCode, 0) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(p.releases / "out.kpa")) << c.says;
    }
    for (const auto& entry : fs::directory_iterator(p.releases / "")) {
        EXPECT_EQ(entry.path().filename().string().find(".out.kpa"), std::string::npos)
            << "temporary file left";
    }
    // New files are created now; the option that once left them out stays accepted.
    ProcessResult allowed = p.releases.Build({"-o", "out.kpa", "--allow-new", "v3", "v4"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(allowed.err.find("warning"), std::string::npos) << allowed.err;
    ProcessResult help = p.releases.Build({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* says : {"--allow-new", "--repair", "--keep-removed", "--status",
                             "an empty folder is neither created nor removed"})
        EXPECT_NE(help.out.find(says), std::string::npos) << says;
}

// A careless or hostile publisher's folders: links out of a release, files that are not files,
// names the updater cannot use, an output among the inputs. Each is refused by name, quickly, and
// nothing is written.
TEST(Patchbuild, HostileVersionFoldersAreRefusedByName) {
    Releases releases;
    const Bytes v1 = RandomBytes(3000, 1), v2 = RandomBytes(3000, 2);
    releases.Put("v1", "a.txt", v1);
    releases.Put("v2", "a.txt", v2);
    WriteText(releases / "secret.key", "private");
    fs::create_directories(releases / "outside");
    WriteText(releases / "outside/file", "outside");
    const std::string name254(254, 'n');
    struct Case {
        const char* what;
        std::function<void(const std::string& v2)> plant;
        std::vector<std::string> args;  // besides the two folders
        std::string says;
    };
    const Case cases[] = {
        {"a link to a file outside",
         [&](const std::string& v) { fs::create_symlink(releases / "secret.key", v + "/key.pem"); },
         {},
         "key.pem' is a link"},
        {"a link to a folder outside",
         [&](const std::string& v) { fs::create_symlink(releases / "outside", v + "/more"); },
         {},
         "more' is a link"},
        {"a FIFO",
         [](const std::string& v) { mkfifo((v + "/pipe").c_str(), 0644); },
         {},
         "pipe' is not a regular file"},
        {"a device name",
         [&](const std::string& v) { WriteBytes(v + "/AUX.txt", v1); },
         {},
         "AUX.txt': the updater refuses this name"},
        {"the output inside a version folder",
         [](const std::string&) {},
         {"-o", "v2/a.txt"},
         "lies in the version folder"},
        {"two names of one file to Windows (case beyond ASCII)",
         [&](const std::string& v) {
             WriteBytes(v + "/" + Utf8(u8"Σ.txt"), v1);
             WriteBytes(v + "/" + Utf8(u8"σ.txt"), v2);
         },
         {},
         "are one file to Windows"},
        {"a name ending in a dot",
         [&](const std::string& v) { WriteBytes(v + "/b.txt.", v1); },
         {},
         "b.txt.': Windows cannot hold this name"},
        {"a stream name",
         [&](const std::string& v) { WriteBytes(v + "/setup.exe:Zone.Identifier", v1); },
         {},
         "setup.exe:Zone.Identifier': Windows cannot hold this name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(releases / "v3");
        fs::copy(releases / "v2", releases / "v3", fs::copy_options::recursive);
        c.plant(releases / "v3");
        if (std::string(c.what) == "a device name")
            fs::copy(releases / "v3/AUX.txt", releases / "v1/AUX.txt");
        std::vector<std::string> args =
            c.args.empty() ? std::vector<std::string>{"-o", "out.kpa"} : c.args;
        if (!c.args.empty()) args[1] = "v3/a.txt";
        args.push_back("v1");
        args.push_back("v3");
        ProcessResult r = RunningProgram(BuiltProgram("patchbuild"), args, releases / "").Wait(60);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(releases / "out.kpa"));
        EXPECT_EQ(ReadBytes(releases / "v3/a.txt"), v2) << "an input was replaced";
        fs::remove(releases / "v1/AUX.txt");
    }
    EXPECT_EQ(ReadBytes(releases / "secret.key"), ToBytes("private"));
}

// Names that differ only in a byte inside a double-byte character (ア is 83 41, ヂ is 83 61) are
// two files: they build, and both are updated.
TEST(Patchbuild, DoubleByteNamesAreNeverFoldedInside) {
    Releases releases;
    const std::string a = Utf8(u8"ア.txt"), d = Utf8(u8"ヂ.txt");
    const Bytes a1 = RandomBytes(2000, 1), a2 = RandomBytes(2000, 2), d1 = RandomBytes(2000, 3),
                d2 = RandomBytes(2000, 4);
    releases.Put("v1", a, a1);
    releases.Put("v1", d, d1);
    releases.Put("v2", a, a2);
    releases.Put("v2", d, d2);
    ProcessResult r = releases.Build({"-o", "x.kpa", "v1", "v2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Installation inst;
    inst.Put(a, a1);
    inst.Put(d, d1);
    inst.AttachArchive(ReadBytes(releases / "x.kpa"));
    EXPECT_EQ(inst.Run().exitCode, 0);
    EXPECT_EQ(inst.Get(a), a2);
    EXPECT_EQ(inst.Get(d), d2);
}

// A file whose backup name the updater cannot form is refused; two files sharing one backup name
// are a warning.
TEST(Patchbuild, BackupNamesTheUpdaterCannotUse) {
    Releases releases;
    const std::string longName(254, 'n');
    releases.Put("v1", longName, RandomBytes(100, 1));
    releases.Put("v2", longName, RandomBytes(100, 2));
    ProcessResult r = releases.Build({"-o", "out.kpa", "v1", "v2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("backup name (the extension replaced by .old) does not fit"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(releases / "out.kpa"));

    Releases shared;
    for (const char* name : {"app.exe", "app.dll"}) {
        shared.Put("v1", name, RandomBytes(100, 3));
        shared.Put("v2", name, RandomBytes(100, 4));
    }
    r = shared.Build({"-o", "out.kpa", "v1", "v2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 'app.dll' and 'app.exe' share the backup name 'app.old'"),
              std::string::npos)
        << r.err;
}

// A name that is a file in one release and a folder in the next is refused by name: the updater on
// the older release could never bring it forward.
TEST(Patchbuild, AFileThatBecomesAFolderIsRefusedByName) {
    Releases releases;
    releases.Put("v1", "data", RandomBytes(100, 1));
    releases.Put("v2", "data/x.txt", RandomBytes(100, 2));
    ProcessResult r = releases.Build({"-o", "out.kpa", "v1", "v2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("'data' is a file in version v1 and a folder in version v2 (it holds "
                         "'data\\x.txt')"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(releases / "out.kpa"));
}

// A release file rewritten while patchbuild reads it: the run either fails naming it and writes no
// archive, or writes an archive whose every step the updater applies to the version it read.
TEST(Patchbuild, AFileChangedWhileReadGivesNoWrongArchive) {
    Releases releases;
    const Bytes old = RandomBytes(8 << 20, 5);
    Bytes a = old, b = old;
    for (std::size_t i = 0; i < a.size(); i += 4096) a[i] ^= 1;
    for (std::size_t i = 0; i < b.size(); i += 4096) b[i] ^= 2;
    releases.Put("v1", "big.bin", old);
    releases.Put("v2", "big.bin", a);
    const std::string path = releases / "v2/big.bin";
    int failures = 0;
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            int fd = open(path.c_str(), O_WRONLY);
            struct stat st;
            fstat(fd, &st);
            for (int i = 0; !stop; ++i) {
                const Bytes& content = i % 2 == 0 ? b : a;
                pwrite(fd, content.data(), content.size(), 0);
                timespec times[2] = {st.st_atim, st.st_mtim};
                futimens(fd, times);  // same size and time: only the bytes tell
            }
            close(fd);
        });
        ProcessResult r =
            RunningProgram(BuiltProgram("patchbuild"), {"-o", "out.kpa", "v1", "v2"}, releases / "")
                .Wait(120);
        stop = true;
        writer.join();
        ASSERT_FALSE(r.timedOut);
        if (r.exitCode != 0) {
            ++failures;
            EXPECT_NE(r.err.find("big.bin' changed while patchbuild read it"), std::string::npos)
                << r.err;
            EXPECT_FALSE(FileExists(releases / "out.kpa"));
            continue;
        }
        // An archive was written: applied to the old version, it must give the version whose
        // digest it records as final.
        Installation inst;
        inst.Put("big.bin", old);
        ASSERT_EQ(
            releases.Build({"--attach", BuiltProgram("updater"), "-o", inst.updater(), "out.kpa"})
                .exitCode,
            0);
        ProcessResult applied = inst.Run();
        EXPECT_EQ(applied.exitCode, 0) << applied.out;
        fs::remove(releases / "out.kpa");
    }
    std::printf("changed while read: %d of 4 runs refused\n", failures);
}

// --attach and --detach believe nothing: the archive must load, the image must be one of our
// updaters without a symbol table or a signature, and only a loadable archive is detached.
TEST(Patchbuild, AttachAndDetachBelieveNothing) {
    Product p;
    MakeProduct(p);
    ASSERT_EQ(p.releases.Build({"-o", "a.kpa", "v1", "v2"}).exitCode, 0);
    WriteBytes(p.releases / "junk.kpa", RandomBytes(5000, 7));
    // A PE image of ours: one section holding the updater's marker.
    auto pe = [](bool symbols, bool signature) {
        Bytes image(0x600, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        image[0] = 'M';
        image[1] = 'Z';
        put32(0x3C, 0x80);
        std::memcpy(&image[0x80], "PE\0\0", 4);
        image[0x86] = 1;                   // one section
        put32(0x8C, symbols ? 0x500 : 0);  // PointerToSymbolTable
        image[0x94] = 224;                 // SizeOfOptionalHeader
        image[0x98] = 0x0B;                // PE32
        image[0x99] = 0x01;
        put32(0x98 + 92, 16);                             // NumberOfRvaAndSizes
        if (signature) put32(0x98 + 96 + 32 + 4, 0x100);  // the security directory's size
        const std::size_t section = 0x80 + 248;
        put32(section + 16, 0x200);  // SizeOfRawData
        put32(section + 20, 0x400);  // PointerToRawData
        const char marker[] = "Kestrane updater image; a patch archive may follow.";
        std::memcpy(&image[0x400], marker, sizeof marker);
        return image;
    };
    WriteBytes(p.releases / "clean.exe", pe(false, false));
    WriteBytes(p.releases / "symbols.exe", pe(true, false));
    WriteBytes(p.releases / "signed.exe", pe(false, true));
    Bytes junkTail = ReadBytes(BuiltProgram("updater"));
    Bytes tail = RandomBytes(3000, 8);
    junkTail.insert(junkTail.end(), tail.begin(), tail.end());
    WriteBytes(p.releases / "tail", junkTail);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--attach", "/bin/ls", "-o", "out", "a.kpa"}, "is not an updater image of ours"},
        {{"--attach", BuiltProgram("patcher"), "-o", "out", "a.kpa"},
         "is not an updater image of ours"},
        {{"--attach", BuiltProgram("updater"), "-o", "out", "junk.kpa"},
         "is not a patch archive the updater accepts"},
        {{"--attach", "symbols.exe", "-o", "out", "a.kpa"}, "carries a symbol table"},
        {{"--attach", "signed.exe", "-o", "out", "a.kpa"}, "attach to the unsigned updater first"},
        {{"--attach", "clean.exe", "-o", "a.kpa", "a.kpa"}, "would replace an input"},
        {{"--detach", "tail", "-o", "out"}, "carries no archive"},
        {{"--detach", "tail", "-o", "tail"}, "would replace the image"},
    };
    for (const Case& c : cases) {
        ProcessResult r = p.releases.Build(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(p.releases / "out")) << c.says;
    }
    ProcessResult r = p.releases.Build({"--attach", "clean.exe", "-o", "out.exe", "a.kpa"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = p.releases.Build({"--detach", "out.exe", "-o", "back.kpa"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(p.releases / "back.kpa"), ReadBytes(p.releases / "a.kpa"));
}

// Folders are read and steps encoded on several threads; the archive is the same byte for byte
// whatever their number, and so are the errors and their order.
TEST(Patchbuild, TheArchiveDoesNotDependOnTheThreads) {
    Product p;
    MakeProduct(p);
    for (int i = 0; i < 12; ++i) {
        Bytes a = RandomBytes(5000 + 1000 * i, 100 + i), b = a;
        b[i * 100] ^= 1;
        p.releases.Put("v1", "many/f" + std::to_string(i) + ".bin", a);
        p.releases.Put("v2", "many/f" + std::to_string(i) + ".bin", a);
        p.releases.Put("v3", "many/f" + std::to_string(i) + ".bin", b);
    }
    std::map<std::string, Bytes> archives;
    for (const char* threads : {"1", "3", "8"}) {
        ProcessResult r = p.releases.Build({"-o", std::string("t") + threads + ".kpa", "--direct",
                                            "--compress=lzma", "v1", "v2", "v3"},
                                           {{"KESTRANE_THREADS", threads}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        archives[threads] = ReadBytes(p.releases / (std::string("t") + threads + ".kpa"));
    }
    EXPECT_EQ(archives["3"], archives["1"]);
    EXPECT_EQ(archives["8"], archives["1"]);

    // Errors of several folders, in folder order.
    p.releases.Put("v1", "bad\\name.txt", ToBytes("x"));
    p.releases.Put("v3", "bad\\name2.txt", ToBytes("y"));
    std::string errors[2];
    for (int t = 0; t < 2; ++t) {
        ProcessResult r = p.releases.Build({"-o", "e.kpa", "v1", "v2", "v3"},
                                           {{"KESTRANE_THREADS", t == 0 ? "1" : "8"}});
        EXPECT_EQ(r.exitCode, 1);
        errors[t] = r.err;
    }
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_LT(errors[0].find("name.txt"), errors[0].find("name2.txt")) << errors[0];
}

// The compressed forms: each payload compressed where that makes it smaller (text), plain where it
// would not (random bytes); xdelta 1.1 applies the gzip payloads, and the updater brings every
// older version to the newest from either form, saying and listing exactly what it does for the
// plain archive.
TEST(Patchbuild, CompressedArchivesDoWhatThePlainArchiveDoes) {
    Product p;
    MakeProduct(p);
    // Compressible content, so that the forms differ in size as they should.
    Bytes text;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "record " + std::to_string(i * 7919 % 1000) + " of the table\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    Bytes text2 = text, added;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "entry " + std::to_string(i) + " is new\n";
        added.insert(added.end(), line.begin(), line.end());
    }
    text2.insert(text2.begin() + 5000, added.begin(), added.end());
    // A file of the product in its three versions.
    auto add = [&p](const std::string& name, const std::array<Bytes, 3>& contents) {
        for (std::size_t v = 0; v < contents.size(); ++v) {
            p.releases.Put("v" + std::to_string(v + 1), name, contents[v]);
            p.versions[v][name] = contents[v];
        }
    };
    add("notes.txt", {text, text, text2});
    // New bytes that no coder can shrink: that payload stays plain in every form.
    const Bytes noise = RandomBytes(60000, 9);
    add("noise.bin", {noise, noise, RandomBytes(60000, 10)});

    struct Form {
        std::string name;
        std::uint32_t flags;
    };
    const Form forms[] = {{"none", 0}, {"gzip", 8}, {"lzma", 0x100}};
    std::map<std::string, std::uint64_t> sizes;
    std::map<std::string, std::string> listings;
    std::map<std::string, std::vector<std::string>> runs;
    std::vector<Bytes> plainPayloads;  // of the plain archive, by record
    for (const Form& form : forms) {
        const std::string archiveName = form.name + ".kpa";
        ProcessResult r = p.releases.Build(
            {"-o", archiveName, "--compress=" + form.name, "--direct", "v1", "v2", "v3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Bytes archiveBytes = ReadBytes(p.releases / archiveName);
        sizes[form.name] = archiveBytes.size();
        auto archive = LoadFile(p.releases / archiveName);
        ASSERT_FALSE(archive->damaged) << form.name;
        for (int i = 0; i < archive->recordCount; ++i) {
            const PatchRecord& record = *archive->RecordAt(i);
            if (record.delta == nullptr) continue;
            const Bytes payload(archiveBytes.begin() + record.deltaOffset,
                                archiveBytes.begin() + record.deltaOffset + record.deltaLength);
            // Each payload in the form, or plain where the form would be larger.
            if (form.flags == 0) {
                plainPayloads.resize(archive->recordCount);
                plainPayloads[i] = payload;
            } else if (static_cast<std::uint32_t>(payload[11] | payload[10] << 8) == form.flags) {
                EXPECT_LT(payload.size(), plainPayloads.at(i).size()) << form.name << " " << i;
                EXPECT_NE(record.name, "noise.bin") << form.name << " " << i;
            } else {
                EXPECT_EQ(payload, plainPayloads.at(i)) << form.name << " " << i;
                EXPECT_NE(record.name, "notes.txt") << form.name << " " << i;
            }
            // A removal is this format's own extension, which the xdelta tool does not know.
            if (form.name != "gzip" || record.delta->RemovesFile()) continue;
            // Which version the step starts from: the one whose digest is its from-digest.
            for (const auto& version : p.versions) {
                std::string name = record.name;
                std::replace(name.begin(), name.end(), '\\', '/');
                auto found = version.find(name);
                if (found == version.end() ||
                    record.delta->sources[1].digest != Md5Of(found->second))
                    continue;
                TempDir dir;
                WriteBytes(dir / "payload", payload);
                WriteBytes(dir / "from", found->second);
                const std::string command = "xdelta patch " + (dir / "payload") + " " +
                                            (dir / "from") + " " + (dir / "to") + " >/dev/null";
                ASSERT_EQ(std::system(command.c_str()), 0) << i;
                EXPECT_EQ(record.digest, Md5Of(ReadBytes(dir / "to"))) << i;
                break;
            }
        }
        Installation lister;
        lister.Put("a.kpa", archiveBytes);
        lister.AttachArchive({});
        listings[form.name] = lister.Run({"-F", "a.kpa"}, {{"TZ", "UTC"}}).out;
        for (std::size_t start = 0; start < 3; ++start) {
            Installation inst;
            for (const auto& [name, content] : p.versions[start]) inst.Put(name, content);
            inst.Put("u.kpa", archiveBytes);
            inst.AttachArchive({});
            ProcessResult run = inst.Run({"u.kpa"});
            EXPECT_EQ(run.exitCode, 0) << form.name << " " << start << run.out;
            for (const auto& [name, content] : p.versions[2])
                EXPECT_EQ(inst.Get(name), content) << form.name << " " << name;
            runs[form.name].push_back(run.out);
        }
    }
    for (const char* form : {"gzip", "lzma"}) {
        EXPECT_EQ(listings[form], listings["none"]) << form;
        EXPECT_EQ(runs[form], runs["none"]) << form;
    }
    EXPECT_LT(sizes["gzip"], sizes["none"]);
    EXPECT_LT(sizes["lzma"], sizes["none"]);
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// Pairs whose data segments end, or cross the readers' chunk and buffer sizes, in every way the
// streaming decoders meet: a long run at the very end (the coder's last bytes are one long match
// that outlasts its stored bytes), sizes around 64 KiB and 128 KiB, files that grow from or shrink
// to nothing, and two releases of a real program. Every form's archive must bring every file to
// its new version through the updater, exactly as patchbuild's proof said it would.
TEST(Patchbuild, EveryFormOfManyShapesApplies) {
    struct Pair {
        std::string name;
        Bytes from, to;
    };
    std::vector<Pair> pairs;
    auto withTail = [](Bytes bytes, std::size_t length, unsigned char fill) {
        bytes.insert(bytes.end(), length, fill);
        return bytes;
    };
    const Bytes base = RandomBytes(200000, 31);
    pairs.push_back({"run_at_end.bin", base, withTail(base, 300000, 'A')});
    pairs.push_back({"grows_from_nothing.bin", {}, withTail(RandomBytes(70000, 32), 90000, 0)});
    pairs.push_back({"shrinks_to_nothing.bin", base, {}});
    unsigned seed = 40;
    for (std::size_t size :
         {std::size_t{1}, std::size_t{4095}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, std::size_t{131071}, std::size_t{131072}, std::size_t{131073},
          std::size_t{(1u << 20) + 3}}) {
        // New bytes of that size, half noise and half a run, after a copy of the old version.
        Bytes fresh = RandomBytes(size / 2, ++seed);
        fresh.insert(fresh.end(), size - fresh.size(), static_cast<unsigned char>(seed));
        Bytes to(base.begin(), base.begin() + 1000);
        to.insert(to.end(), fresh.begin(), fresh.end());
        pairs.push_back({"new_" + std::to_string(size) + ".bin", base, to});
    }
    const std::string fixture = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/lzma-pe-pair/";
    pairs.push_back({"p.exe", ReadBytes(fixture + "old.exe"), ReadBytes(fixture + "new.exe")});

    Releases releases;
    for (const Pair& pair : pairs) {
        releases.Put("a", pair.name, pair.from);
        releases.Put("b", pair.name, pair.to, 1600001000);
    }
    for (const char* form : {"none", "gzip", "lzma", "approx"}) {
        ProcessResult built =
            releases.Build({"-o", "x.kpa", std::string("--compress=") + form, "a", "b"});
        ASSERT_EQ(built.exitCode, 0) << form << built.err;
        Installation inst;
        for (const Pair& pair : pairs) inst.Put(pair.name, pair.from);
        inst.Put("x.kpa", ReadBytes(releases / "x.kpa"));
        inst.AttachArchive({});
        ProcessResult run = inst.Run({"x.kpa"});
        EXPECT_EQ(run.exitCode, 0) << form << run.out;
        for (const Pair& pair : pairs) EXPECT_EQ(inst.Get(pair.name), pair.to) << form << pair.name;
    }
}

// The approximate-copy form holds every step in whichever form is smallest, the plain and LZMA
// forms included: its archive is never larger than the LZMA form's, whatever the data. (A file of
// random data with a few bytes changed once came out 23% larger: the plain payload that the LZMA
// form kept was never a candidate.)
TEST(Patchbuild, TheApproximateFormIsNeverLargerThanTheLzmaForm) {
    const Bytes random = RandomBytes(300000, 51);
    Bytes fewBytes = random;
    for (std::size_t i = 1000; i < fewBytes.size(); i += 37000) fewBytes[i] ^= 0x5A;
    Bytes inserted = random;
    inserted.insert(inserted.begin() + 150000, 20000, 'k');
    const std::string fixture = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/lzma-pe-pair/";
    struct Case {
        const char* what;
        Bytes from, to;
    };
    const Case cases[] = {
        {"random data, a few bytes changed", random, fewBytes},
        {"random data, a block inserted", random, inserted},
        {"a program's two releases", ReadBytes(fixture + "old.exe"),
         ReadBytes(fixture + "new.exe")},
    };
    for (const Case& c : cases) {
        Releases releases;
        releases.Put("a", "f.bin", c.from);
        releases.Put("b", "f.bin", c.to, 1600001000);
        std::uint64_t sizes[2];
        for (int i = 0; i < 2; ++i) {
            const std::string form = i == 0 ? "lzma" : "approx";
            ASSERT_EQ(
                releases.Build({"-o", form + ".kpa", "--compress=" + form, "a", "b"}).exitCode, 0)
                << c.what;
            sizes[i] = ReadBytes(releases / (form + ".kpa")).size();
        }
        EXPECT_LE(sizes[1], sizes[0]) << c.what;
    }
}

// Program images get their references predicted (the form is chosen by size, so it shows only
// where it is smaller): a real 64-bit program's two builds and made-to-measure releases of the
// other kinds, each rebuilt by the updater; data gets the approximate form as before.
TEST(Patchbuild, ProgramImagesGetPredictedReferences) {
    const std::string fixture = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/lzma-pe-pair/";
    struct Case {
        const char* what;
        Bytes from, to;
        bool predicted;
    };
    const Bytes random = RandomBytes(100000, 8);
    Bytes edited = random;
    edited.insert(edited.begin() + 5000, 300, 'q');
    const Case cases[] = {
        {"a real PE32+ program", ReadBytes(fixture + "old.exe"), ReadBytes(fixture + "new.exe"),
         true},
        {"a PE32 release", SyntheticImage({.kind = ImageKind::kPe32}),
         SyntheticImage({.kind = ImageKind::kPe32, .insertedAt = 90, .globalsAdded = 2}), true},
        {"a PE32 release with relocations",
         SyntheticImage({.kind = ImageKind::kPe32, .relocations = true}),
         SyntheticImage(
             {.kind = ImageKind::kPe32, .insertedAt = 90, .globalsAdded = 2, .relocations = true}),
         true},
        {"an ELF64 release", SyntheticImage({.kind = ImageKind::kElf64}),
         SyntheticImage({.kind = ImageKind::kElf64, .insertedAt = 9, .grown = 30}), true},
        {"data", random, edited, false},
    };
    for (const Case& c : cases) {
        Releases releases;
        releases.Put("a", "p.exe", c.from);
        releases.Put("b", "p.exe", c.to, 1600001000);
        ProcessResult r = releases.Build({"-o", "u.kpa", "--compress=approx", "a", "b"});
        ASSERT_EQ(r.exitCode, 0) << c.what << r.err;
        const Bytes archiveBytes = ReadBytes(releases / "u.kpa");
        auto archive = LoadFile(releases / "u.kpa");
        ASSERT_FALSE(archive->damaged) << c.what;
        const PatchRecord& record = *archive->RecordAt(0);
        ASSERT_NE(record.delta, nullptr) << c.what;
        EXPECT_EQ(record.delta->form == kApproxReferencesForm, c.predicted) << c.what;
        Installation inst;
        inst.Put("p.exe", c.from);
        inst.Put("u.kpa", archiveBytes);
        inst.AttachArchive({});
        ProcessResult run = inst.Run({"u.kpa"});
        EXPECT_EQ(run.exitCode, 0) << c.what << run.out;
        EXPECT_EQ(inst.Get("p.exe"), c.to) << c.what;
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// More files in all versions than the system lets a process map at once (vm.max_map_count): each
// file is mapped only while a use needs it, so every readable file is read and the archive built.
TEST(Patchbuild, MoreFilesThanTheSystemMapsAtOnce) {
    std::size_t limit = 65530;
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        unsigned long value = 0;
        if (std::fscanf(f, "%lu", &value) == 1) limit = value;
        std::fclose(f);
    }
    const std::size_t files = std::min<std::size_t>(limit / 3 + 500, 30000);
    Releases releases;
    const Bytes base = RandomBytes(64, 5);
    for (std::size_t i = 0; i < files; ++i) {
        Bytes content = base;
        content[i % content.size()] = static_cast<unsigned char>(i);
        const std::string name = "d" + std::to_string(i % 40) + "/f" + std::to_string(i);
        for (const char* version : {"v1", "v2", "v3"}) {
            if (i % 1000 == 0 && version[1] != '1') content.push_back(version[1]);
            releases.Put(version, name, content);
        }
    }
    ProcessResult r = releases.Build({"-o", "x.kpa", "v1", "v2", "v3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(std::to_string(files) + " files"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// The temporary file patchbuild writes its output under, once it exists.
bool TemporaryOutputExists(const std::string& folder, const std::string& output) {
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("." + output + ".", 0) == 0) return true;
    }
    return false;
}

// patchbuild stopped by a signal, or reading a file that another program cuts short while it is
// mapped, says what happened, ends with 1 and leaves no temporary file and no archive.
TEST(Patchbuild, AnAbnormalEndLeavesNothingBehind) {
    Releases releases;
    const Bytes old = RandomBytes(48 << 20, 21);
    Bytes changed = old;
    for (std::size_t i = 0; i < changed.size(); i += 5000) changed[i] ^= 0x5A;
    releases.Put("v1", "big.bin", old);
    struct Case {
        const char* what;
        std::function<void(pid_t)> disturb;
        const char* says;
    };
    const std::string big = releases / "v2/big.bin";
    const Case cases[] = {
        {"SIGTERM", [](pid_t pid) { kill(pid, SIGTERM); }, "patchbuild: stopped"},
        {"SIGINT", [](pid_t pid) { kill(pid, SIGINT); }, "patchbuild: stopped"},
        // Cut short while mapped (SIGBUS on the pages it lost), or before it was mapped again:
        // either way it is named.
        {"a file cut short", [&big](pid_t) { truncate(big.c_str(), 4096); },
         "big.bin' changed while patchbuild read it"},
    };
    for (const Case& c : cases) {
        releases.Put("v2", "big.bin", changed);
        RunningProgram running(BuiltProgram("patchbuild"), {"-o", "x.kpa", "v1", "v2"},
                               releases / "", {{"KESTRANE_THREADS", "1"}});
        bool disturbed = false;
        for (int i = 0; i < 2000 && !disturbed; ++i) {
            if (TemporaryOutputExists(releases / "", "x.kpa")) {
                c.disturb(running.pid());
                disturbed = true;
            } else {
                usleep(2000);
            }
        }
        ProcessResult r = running.Wait(120);
        if (!disturbed) {
            ADD_FAILURE() << c.what << ": patchbuild ended before it was disturbed";
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << c.what << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << r.err;
        EXPECT_FALSE(TemporaryOutputExists(releases / "", "x.kpa")) << c.what;
        EXPECT_FALSE(FileExists(releases / "x.kpa")) << c.what;
    }
}

// A full disk is said to be one.
TEST(Patchbuild, AFullDiskIsSaidToBeOne) {
    Releases releases;
    releases.Put("v1", "a.bin", RandomBytes(300000, 1));
    releases.Put("v2", "a.bin", RandomBytes(300000, 2));
    if (std::system(("mkdir -p '" + (releases / "out") + "' && mount -t tmpfs -o size=64k tmpfs '" +
                     (releases / "out") + "' 2>/dev/null")
                        .c_str()) != 0) {
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    }
    ProcessResult r = releases.Build({"-o", "out/x.kpa", "v1", "v2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write 'out/x.kpa' (the disk is full)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(releases / "out"));
    std::system(("umount -l '" + (releases / "out") + "'").c_str());
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// The language an attached updater speaks: Japanese by default and with "ja"; English with "en";
// with "auto", Japanese where the display language is Japanese and English elsewhere. Every line
// of a run that updates one file and finds another modified, and the final box, are in it; the
// English box also says what went wrong first and what to do.
TEST(Patchbuild, TheAttachedUpdaterSpeaksTheChosenLanguage) {
    Releases releases;
    const Bytes a1 = RandomBytes(5000, 1), b1 = RandomBytes(3000, 2);
    Bytes a2 = a1, b2 = b1;
    a2[100] ^= 1;
    b2[200] ^= 1;
    releases.Put("v1", "a.bin", a1);
    releases.Put("v1", "b.bin", b1);
    releases.Put("v2", "a.bin", a2);
    releases.Put("v2", "b.bin", b2);
    ASSERT_EQ(releases.Build({"-o", "u.kpa", "v1", "v2"}).exitCode, 0);
    const std::string japanese[] = {
        Utf8(u8"ファイルを更新します。\n"),
        Utf8(u8"　成功：ファイル [a.bin] を更新しました。(v1 --> v2)\n"),
        Utf8(u8"エラー：ファイル [b.bin] は正しくないファイルです。\n"),
        // The Japanese box as it always was, alone.
        Utf8(u8"| エラー\n|\n| アップデートに失敗しました。\n+"),
    };
    const std::string english[] = {
        "Updating the files.\n",
        "  Done: the file [a.bin] was updated. (v1 --> v2)\n",
        "Error: the file [b.bin] is not a version this update knows (was it modified?).\n",
        // The first problem and what to do, under the box's text.
        "| Error\n|\n| The update failed.\n| \n| The file [b.bin] is not a version this update "
        "knows: choose the folder the game is installed in, or reinstall the game.\n+",
    };
    struct Case {
        std::vector<std::string> option;
        const char* lang;
        bool inEnglish;
    };
    const Case cases[] = {
        {{}, "en_US.UTF-8", false},
        {{"--language", "ja"}, "en_US.UTF-8", false},
        {{"--language", "en"}, "ja_JP.UTF-8", true},
        {{"--language", "auto"}, "ja_JP.UTF-8", false},
        {{"--language", "auto"}, "en_GB.UTF-8", true},
        {{"--language", "auto"}, "de_DE.UTF-8", true},
    };
    for (const Case& c : cases) {
        const std::string what = (c.option.empty() ? "no choice" : c.option[1]) + " " + c.lang;
        Installation inst;
        inst.Put("a.bin", a1);
        inst.Put("b.bin", RandomBytes(3000, 9));  // the player's own version
        std::vector<std::string> attach = {"--attach", BuiltProgram("updater"), "-o",
                                           inst.updater(), "u.kpa"};
        attach.insert(attach.begin() + 2, c.option.begin(), c.option.end());
        ProcessResult attached = releases.Build(attach);
        ASSERT_EQ(attached.exitCode, 0) << what << attached.err;
        ProcessResult r = inst.Run({}, {{"LANG", c.lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_EQ(inst.Get("a.bin"), a2) << what;
        for (const std::string& line : c.inEnglish ? english : japanese)
            EXPECT_NE((r.out + r.err).find(line), std::string::npos)
                << what << ": " << line << r.out << r.err;
    }
}

// The choice stays with an updater that gets another archive, until a new one is made; values
// other than ja, en and auto, or a choice without --attach, are refused before anything is
// written.
TEST(Patchbuild, TheLanguageChoiceIsKeptAndChecked) {
    Releases releases;
    releases.Put("v1", "a.bin", RandomBytes(100, 1));
    releases.Put("v2", "a.bin", RandomBytes(100, 2));
    ASSERT_EQ(releases.Build({"-o", "u.kpa", "v1", "v2"}).exitCode, 0);
    ASSERT_EQ(
        releases
            .Build({"--attach", BuiltProgram("updater"), "--language", "en", "-o", "up1", "u.kpa"})
            .exitCode,
        0);
    ASSERT_EQ(releases.Build({"--attach", "up1", "-o", "up2", "u.kpa"}).exitCode, 0);
    ASSERT_EQ(
        releases.Build({"--attach", "up2", "--language", "ja", "-o", "up3", "u.kpa"}).exitCode, 0);
    const auto choice = [&](const std::string& image) {
        const Bytes bytes = ReadBytes(releases / image);
        const std::string text(bytes.begin(), bytes.end());
        const std::string marker = "Kestrane language choice:";
        const std::size_t at = text.find(marker);
        return at == std::string::npos ? std::string("none")
                                       : std::string(text.c_str() + at + marker.size());
    };
    EXPECT_EQ(choice("up1"), "en");
    EXPECT_EQ(choice("up2"), "en");
    EXPECT_EQ(choice("up3"), "ja");
    // The same image as the fresh updater's, byte for byte, once "ja" again.
    const Bytes fresh = ReadBytes(BuiltProgram("updater"));
    const Bytes up3 = ReadBytes(releases / "up3");
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), up3.begin()));
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--attach", BuiltProgram("updater"), "--language", "de", "-o",
                                   "x", "u.kpa"},
          std::vector<std::string>{"--language", "en", "-o", "x", "v1", "v2"}}) {
        ProcessResult r = releases.Build(refused);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("--language"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(releases / "x"));
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// The README's table of player texts is the table in the source: what a translator reads is what
// the programs print. On a difference the test prints the table to paste.
TEST(Readme, ListsEveryPlayerTextAsTheSourceHasIt) {
    const auto cell = [](const std::string& text) {
        std::string out = "`";
        for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out + "`";
    };
    std::string table = "| identifier | Japanese (the default) | English |\n|---|---|---|\n";
    for (std::size_t i = 0; i < kPlayerTextCount; ++i) {
        const PlayerTextEntry& entry = EntryOf(static_cast<PlayerText>(i));
        table += std::string("| `") + entry.identifier + "` | " +
                 cell(Cp932ToUtf8(entry.japanese)) + " | " + cell(entry.english) + " |\n";
    }
    const Bytes readme = ReadBytes(std::string(KESTRANE_SOURCE_DIR) + "/README.md");
    const std::string text(readme.begin(), readme.end());
    const std::string begin = "<!-- player texts: from common/player_texts.cpp -->\n";
    const std::string end = "<!-- end of player texts -->";
    const std::size_t from = text.find(begin), to = text.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), table)
        << "the README's table should be:\n"
        << table;
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// What the launcher will make of a settings file, said before it ships: the texts it shows, and
// the mistakes it would pass over in silence (a section named "SETUP]", a cut line, an entry it
// ignores) or treat as a missing file.
TEST(Patchbuild, ChecksLauncherSettingsAsTheLauncherReadsThem) {
    const std::string good =
        "[SETUP\r\nCAPTION = 'Update'\r\nREGISTRY_KEY = 'SOFTWARE\\Ex'\r\n"
        "REGISTRY_NAME = 'InstallDir'\r\nDEFAULT_DIR = 'C:\\Ex'\r\n"
        "DESC = { 'First line.' 'Second line.' }\r\nPATCH = 'update.exe'\r\n]\r\n";
    const std::string longLine(100, 'x');
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        int exitCode;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"as it should be",
         good,
         0,
         {"  caption:        Update\n", "    | First line.\n    | Second line.\n",
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ex\\InstallDir", "  language:       ja\n",
          "the launcher reads it: 0 errors, 0 warnings"}},
        {"[SETUP] closed on its line",
         with("[SETUP\r\n", "[SETUP]\r\n"),
         1,
         {"the section 'SETUP]' is ignored (a section's name ends at a blank",
          "error: no [SETUP section"}},
        {"a key missing", with("PATCH = 'update.exe'\r\n", ""), 1, {"error: no PATCH"}},
        {"a folder as the updater",
         with("'update.exe'", "'..\\update.exe'"),
         1,
         {"error: PATCH must be a plain file name"}},
        {"a long line",
         with("'Second line.'", "'" + longLine + "'"),
         0,
         {"warning: line 6: a text of 79 bytes or more is cut to its first 79 bytes: '" +
          std::string(79, 'x') + "'"}},
        {"an unknown entry and language",
         with("PATCH", "COLOR = 'red'\r\nLANGUAGE = 'fr'\r\nPATCH"),
         0,
         {"warning: the entry 'COLOR' is ignored", "warning: LANGUAGE 'fr' is none of ja, en, auto",
          "  language:       ja\n"}},
        {"English", with("PATCH", "LANGUAGE = 'en'\r\nPATCH"), 0, {"  language:       en\n"}},
    };
    Releases releases;
    for (const Case& c : cases) {
        WriteText(releases / "patcher.ini", c.text);
        ProcessResult r = releases.Build({"--check-launcher-settings", "patcher.ini"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.out << r.err;
        for (const std::string& text : c.said)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.what << ": " << text << "\n"
                                                           << r.out;
        // The launcher's own verdict, for the same text.
        LauncherSettings settings{};
        EXPECT_EQ(ExtractLauncherSettings(c.text.c_str(), settings), c.exitCode == 0) << c.what;
    }
    EXPECT_EQ(releases.Build({"--check-launcher-settings", "missing.ini"}).exitCode, 1);
}

}  // namespace
}  // namespace kestrane::test
