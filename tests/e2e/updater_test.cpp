// The updater as a user runs it: its messages, exit codes and what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/updater_lines.h"
#include "tests/e2e/installation.h"
#include "format/write/payload_writer.h"
#include "tests/support/fixtures.h"

namespace kestrane::test {
namespace {

// The start line is expected on standard output; the three box texts are looked for in standard
// error, where the tests below search for them.
const std::string kStart = Utf8(u8"ファイルを更新します。\n");
const std::string kSuccessBox = Utf8(u8"アップデートに成功しました。");
const std::string kFailureBox = Utf8(u8"アップデートに失敗しました。");
const std::string kInvalidBox = Utf8(u8"正常なアップデートファイルではありません。");

// Each target's line from the first pass. In the worked run these lines come in archive order,
// before any update line.
std::string Checksumming(const std::string& name) {
    return Utf8(u8"　　　　チェックサムを計算中... [") + name + "]\n";
}
std::string Updated(const std::string& name, const std::string& comment) {
    return Utf8(u8"　成功：ファイル [") + name + Utf8(u8"] を更新しました。(") + comment + ")\n";
}
// Printed for a final record whose digest the file now matches. The comment is the final record's,
// such as "2.0".
std::string UpToDate(const std::string& name, const std::string& comment) {
    return Utf8(u8"ファイル [") + name + Utf8(u8"] は最新です。(") + comment + ")\n";
}
// The reason follows the record's comment, so that the user knows what to fix.
std::string NotUpdated(const std::string& name, const std::string& comment,
                       const std::string& reason) {
    // Example: for the damaged worked run this gives app.exe, then "1.0 --> 2.0", then
    // kOutputDiffers after the full-width colon, all in one line.
    return Utf8(u8"エラー：ファイル [") + name + Utf8(u8"] を更新できませんでした。(") + comment +
           Utf8(u8"：") + reason + ")\n";
}

// Turns a file's modification time into one 64-bit count of 100-nanosecond ticks plus a fixed
// offset. This is the form that the worked run compares with the step time's high and low halves
// joined together.
long long ModificationTicks(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return 116444736000000000LL + st.st_mtim.tv_sec * 10000000LL + st.st_mtim.tv_nsec / 100;
}

// The reason given when a step's output does not have the record's to-digest. The damaged-data,
// short-source and compressed tests all expect it.
const std::string kOutputDiffers = Utf8(u8"更新後の内容が予定の版と一致しません");

// An installation at the worked example's starting point: app.exe at version 1, data.bin final.
void InstallWorkedExample(Installation& inst, const WorkedExample& w) {
    inst.Put("app.exe", w.appV1);
    inst.Put("data.bin", w.dataBin);
}

// Help is asked for by -h or -H anywhere in the arguments, even behind an archive name or inside
// "-hx". Each time only the banner is printed, and the exit code is 1.
TEST(Updater, HelpPrintsTheBannerWherever) {
    TempDir dir;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-h"}, {"-F", "-H"}, {"file.kpa", "-hx", "-I"}}) {
        ProcessResult r = RunProgram(BuiltProgram("updater"), args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Kestrane Version 1.0.0\nCopyright (C) 2026 The Kestrane developers\n\n");
    }
}

TEST(Updater, ChecksumModePrintsTheChecksumLine) {
    TempDir dir;
    WriteText(dir / "abc.txt", "abc");
    WriteText(dir / "empty", "");
    // Taken before the run. The run only reads abc.txt, so this is the time the updater prints.
    const long long ticks = ModificationTicks(dir / "abc.txt");
    char head[64];
    // The line starts with the low and then the high 32 bits of the ticks in hex. Ticks of
    // 0x01D9000012345678 would give "0x12345678 0x1d90000 ".
    std::snprintf(head, sizeof head, "0x%x 0x%x ", static_cast<unsigned>(ticks),
                  static_cast<unsigned>(ticks >> 32));
    // The file is found relative to the folder the updater was started from, not its own.
    ProcessResult r = RunProgram(BuiltProgram("updater"), {"-I", "abc.txt", "-F"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // After the time come the file's length in bytes (3 for "abc") and its sixteen digest bytes,
    // each written as 0x with two hex digits.
    EXPECT_EQ(
        r.out,
        std::string(head) +
            "3 0x90,0x01,0x50,0x98,0x3c,0xd2,0x4f,0xb0,0xd6,0x96,0x3f,0x7d,0x28,0xe1,0x7f,0x72\n");
    // Lower-case -i is accepted too. The empty file's time is not computed here, so only the
    // length 0 and the digest are matched, with find.
    r = RunProgram(BuiltProgram("updater"), {"-i", "empty"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(
        r.out.find(
            " 0 0xd4,0x1d,0x8c,0xd9,0x8f,0x00,0xb2,0x04,0xe9,0x80,0x09,0x98,0xec,0xf8,0x42,0x7e\n"),
        std::string::npos);
}

TEST(Updater, ChecksumModeErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case fails with its message on standard error, nothing on standard output, and exit
    // code 1. The cases are: -I with no name, a name that is not found, a 260-character name, and
    // a 300-character archive name.
    const Case cases[] = {
        {{"-I"}, "Error: argument error\n"},
        {{"-I", "missing.txt"}, "Error: file not found 'missing.txt'.\n"},
        {{"-I", std::string(260, 'x')}, "Error: argument error\n"},
        {{std::string(300, 'y')}, "Error: argument error\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = RunProgram(BuiltProgram("updater"), c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // 259 characters still fit: the name is used, and the file is simply not there.
    ProcessResult r =
        RunProgram(BuiltProgram("updater"), {"-I", std::string(259, 'x')}, dir.path());
    // With 259 characters the error is "file not found", not "argument error", so the length limit
    // lies between 259 and 260.
    EXPECT_EQ(r.err, "Error: file not found '" + std::string(259, 'x') + "'.\n");
}

TEST(Updater, MissingArchiveFileIsReported) {
    Installation inst;
    // Nothing is appended, so the run depends only on the named archive. Its absence is reported
    // on standard output, not in a box.
    inst.AttachArchive({});
    ProcessResult r = inst.Run({"missing.kpa"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Utf8(u8"エラー：パッチデータ 'missing.kpa' がありません。\n"));
}

TEST(Updater, NothingAppendedShowsTheInvalidArchiveBox) {
    Installation inst;
    inst.AttachArchive({});
    // With no archive appended and none named, the invalid-archive box goes to standard error and
    // nothing goes to standard output.
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kInvalidBox), std::string::npos);
    EXPECT_NE(r.err.find(Utf8(u8"エラー")), std::string::npos);
}

TEST(Updater, DamagedArchivesAreRefusedInEveryMode) {
    WorkedExample w = MakeWorkedExample();
    Bytes damaged = w.archive;
    damaged[0x4] = 0xF0;  // record 0 now lies past the end
    Bytes negative = w.archive;
    // A second damage, this one in byte 3. The four zero bytes below make a third bad image.
    negative[3] = 0x80;
    for (const Bytes& archive : {damaged, negative, Bytes{0, 0, 0, 0}}) {
        Installation inst;
        InstallWorkedExample(inst, w);
        // Each image is both saved as update.kpa and appended, so every argument list, the -F
        // listings included, reads a damaged archive.
        inst.Put("update.kpa", archive);
        inst.AttachArchive(archive);
        // The four lists are: no arguments, listing, a named archive, and listing a named archive.
        // Each must show the invalid box and print nothing on standard output.
        for (std::vector<std::string> args :
             {std::vector<std::string>{}, {"-F"}, {"update.kpa"}, {"-F", "update.kpa"}}) {
            ProcessResult r = inst.Run(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(kInvalidBox), std::string::npos);
        }
        // No mode changed app.exe.
        EXPECT_EQ(inst.Get("app.exe"), w.appV1);
    }
}

TEST(Updater, WorkedRunUpdatesAppAndKeepsTheBackup) {
    WorkedExample w = MakeWorkedExample();
    Installation inst;
    InstallWorkedExample(inst, w);
    inst.AttachArchive(w.archive);
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The first pass prints one checksum line per target before any change. Then comes the step,
    // then one line per final record.
    EXPECT_EQ(r.out, kStart + Checksumming("app.exe") + Checksumming("data.bin") +
                         Updated("app.exe", "1.0 --> 2.0") + UpToDate("app.exe", "2.0") +
                         UpToDate("data.bin", "2.0"));
    EXPECT_NE(r.err.find(kSuccessBox), std::string::npos);
    EXPECT_NE(r.err.find(Utf8(u8"報告")), std::string::npos);
    EXPECT_EQ(inst.Get("app.exe"), w.appV2);
    // The backup takes the target's stem plus .old and holds the version from before the step.
    EXPECT_EQ(inst.Get("app.old"), w.appV1);
    EXPECT_EQ(inst.Get("data.bin"), w.dataBin);
    // The probe name is gone after the run. data.bin was already final, so it gets no backup.
    EXPECT_FALSE(inst.Has("_a_._b_"));
    EXPECT_FALSE(inst.Has("data.old"));
    // The step time's two 32-bit halves joined into one value. After the run, app.exe carries the
    // step's time, not the time it was written.
    const long long expected =
        (static_cast<long long>(w.stepTime.dwHighDateTime) << 32) | w.stepTime.dwLowDateTime;
    EXPECT_EQ(ModificationTicks(inst.Native("app.exe")), expected);

    // A second run finds everything up to date and writes nothing.
    r = inst.Run();
    // Only up-to-date lines appear now. app.old still holds version 1, so a run with no step
    // leaves the backup untouched.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStart + Checksumming("app.exe") + Checksumming("data.bin") +
                         UpToDate("app.exe", "2.0") + UpToDate("data.bin", "2.0"));
    EXPECT_EQ(inst.Get("app.old"), w.appV1);
}

TEST(Updater, ArchiveFileIsOpenedInTheUpdatersFolder) {
    WorkedExample w = MakeWorkedExample();
    Installation inst;
    InstallWorkedExample(inst, w);
    inst.Put("update.kpa", w.archive);
    inst.AttachArchive({});
    // The appended archive is empty, so the update can only come from update.kpa, which is opened
    // beside the updater.
    ProcessResult r = inst.Run({"update.kpa"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(inst.Get("app.exe"), w.appV2);
}

TEST(Updater, TwoStepsAndVerboseProgress) {
    // v2 flips one byte of v1, and v3 drops 100 bytes. ChainRecords builds steps 1→2 and 2→3 plus
    // a final record for v3.
    Bytes v1 = RandomBytes(5000, 1), v2 = v1, v3 = v1;
    v2[100] ^= 0x55;
    v3.erase(v3.begin() + 2000, v3.begin() + 2100);
    Installation inst;
    inst.Put("game.dat", v1);
    inst.AttachArchive(EncodeArchive(ChainRecords({{"game.dat", {v1, v2, v3}}})));
    // -v prints an "updating" line before each step, so two steps give two such lines.
    ProcessResult r = inst.Run({"-v"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string updating = Utf8(u8"更新中...\n");
    EXPECT_EQ(r.out, kStart + Checksumming("game.dat") + updating +
                         Updated("game.dat", "1.0 --> 2.0") + updating +
                         Updated("game.dat", "2.0 --> 3.0") + UpToDate("game.dat", "3.0"));
    EXPECT_EQ(inst.Get("game.dat"), v3);
    // Each step writes the backup again, so after two steps game.old holds v2, the input of the
    // last step.
    EXPECT_EQ(inst.Get("game.old"), v2);
}

TEST(Updater, UnknownVersionFailsAndChangesNothing) {
    Bytes v1 = RandomBytes(500, 1), v2 = v1, stranger = v1;
    v2[1] ^= 1;
    stranger[2] ^= 1;
    Installation inst;
    // stranger matches neither the step's from-digest (v1) nor the final digest (v2). Because a
    // final record exists, the file is reported as wrong.
    inst.Put("app.exe", stranger);
    inst.AttachArchive(EncodeArchive(ChainRecords({{"app.exe", {v1, v2}}})));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kStart + Checksumming("app.exe") +
                         Utf8(u8"エラー：ファイル [app.exe] は正しくないファイルです。\n"));
    EXPECT_NE(r.err.find(kFailureBox), std::string::npos);
    EXPECT_EQ(inst.Get("app.exe"), stranger);
    // Nothing was written, not even a backup.
    EXPECT_FALSE(inst.Has("app.old"));
}

TEST(Updater, AnUnknownVersionWithoutFinalRecordIsLeftAlone) {
    Bytes v1 = RandomBytes(500, 1), v2 = v1, other = v1;
    v2[1] ^= 1;
    other[2] ^= 1;
    std::vector<ArchiveRecord> records = ChainRecords({{"app.exe", {v1, v2}}});
    // Without a final record, an unmatched file is neither changed nor an error; only its checksum
    // line is printed.
    records.pop_back();  // no final record
    Installation inst;
    inst.Put("app.exe", other);
    inst.AttachArchive(EncodeArchive(records));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStart + Checksumming("app.exe"));
    EXPECT_EQ(inst.Get("app.exe"), other);
}

TEST(Updater, MissingTargetStopsBeforeAnythingChanges) {
    Bytes a1 = RandomBytes(500, 1), a2 = a1, b1 = RandomBytes(300, 2), b2 = b1;
    a2[9] ^= 1;
    b2[9] ^= 1;
    Installation inst;
    inst.Put("a.bin", a1);
    // a.bin's step comes first in the archive, yet a.bin is unchanged. The missing b.bin is found
    // in the first pass, which ends before any step runs.
    inst.AttachArchive(EncodeArchive(ChainRecords({{"a.bin", {a1, a2}}, {"b.bin", {b1, b2}}})));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kStart + Checksumming("a.bin") + Checksumming("b.bin") +
                         Utf8(u8"エラー：ファイル 'b.bin' がありません。\n"));
    EXPECT_EQ(inst.Get("a.bin"), a1);
}

TEST(Updater, NamesDifferingInCaseAreOneTarget) {
    Bytes v1 = RandomBytes(400, 1), v2 = v1;
    v2[5] ^= 1;
    std::vector<ArchiveRecord> records = ChainRecords({{"App.Exe", {v1, v2}}});
    // records[1] is the final record. Spelled differently, it still belongs to the same target,
    // and every printed line uses the first spelling, App.Exe.
    records[1].name = "APP.EXE";
    Installation inst;
    inst.Put("app.exe", v1);
    inst.AttachArchive(EncodeArchive(records));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, kStart + Checksumming("App.Exe") + Updated("App.Exe", "1.0 --> 2.0") +
                         UpToDate("App.Exe", "2.0"));
    EXPECT_EQ(inst.Get("app.exe"), v2);
    // The backup is named after the target as the archive spells it.
    EXPECT_EQ(inst.Get("App.old"), v1);
}

TEST(Updater, TargetsInFoldersAndSharedBackupNames) {
    Bytes f1 = RandomBytes(700, 1), f2 = f1, b1 = RandomBytes(600, 2), b2 = b1,
          i1 = RandomBytes(500, 3), i2 = i1;
    f2[3] ^= 1;
    b2[3] ^= 1;
    i2[3] ^= 1;
    Installation inst;
    inst.Put("sub\\file.bin", f1);
    inst.Put("data.bin", b1);
    inst.Put("data.idx", i1);
    // data.bin and data.idx share the backup name data.old. data.idx's step comes later in the
    // archive, so its old version is the one that stays.
    inst.AttachArchive(EncodeArchive(ChainRecords(
        {{"sub\\file.bin", {f1, f2}}, {"data.bin", {b1, b2}}, {"data.idx", {i1, i2}}})));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(inst.Get("sub\\file.bin"), f2);
    EXPECT_EQ(inst.Get("sub\\file.old"), f1);
    EXPECT_EQ(inst.Get("data.bin"), b2);
    EXPECT_EQ(inst.Get("data.idx"), i2);
    EXPECT_EQ(inst.Get("data.old"), i1) << "the later step's backup replaces the earlier one";
    EXPECT_FALSE(inst.Has("_a_._b_"));
}

TEST(Updater, ABackupNeverOverwritesAnotherTarget) {
    Bytes t1 = RandomBytes(500, 1), t2 = t1, kept = RandomBytes(300, 2);
    t2[7] ^= 1;
    Installation inst;
    inst.Put("tool.exe", t1);
    inst.Put("tool.old", kept);
    // tool.old has a final record of its own, so tool.exe's backup name is a product file. The run
    // is refused instead of overwriting it.
    inst.AttachArchive(EncodeArchive(ChainRecords({{"tool.exe", {t1, t2}}, {"tool.old", {kept}}})));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    // Refused before the first change.
    EXPECT_NE(r.out.find(CannotReplace("tool.exe",
                                       Utf8(u8"バックアップの名前が製品の別のファイルと同じです"))),
              std::string::npos)
        << r.out;
    EXPECT_EQ(inst.Get("tool.exe"), t1);
    EXPECT_EQ(inst.Get("tool.old"), kept);
    EXPECT_FALSE(inst.Has("_a_._b_"));
}

TEST(Updater, FirstMatchingStepWinsAndDirectStepsSkipVersions) {
    Bytes v1 = RandomBytes(800, 1), v2 = v1, v3 = v1;
    v2[10] ^= 1;
    v3[20] ^= 1;
    std::vector<ArchiveRecord> chain = ChainRecords({{"f.bin", {v1, v2, v3}}});
    // A direct step from v1 to v3, put before the chain. Records are tried in order and the first
    // whose from-digest matches the file is taken, so "1.0 --> 2.0" never runs.
    ArchiveRecord direct{"f.bin", chain[1].fileTime, "1.0 --> 3.0", Md5Of(v3),
                         EncodeDeltaPayload(PrefixSuffixStep("f.bin", v1, v3))};
    chain.insert(chain.begin(), direct);
    Installation inst;
    inst.Put("f.bin", v1);
    inst.AttachArchive(EncodeArchive(chain));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStart + Checksumming("f.bin") + Updated("f.bin", "1.0 --> 3.0") +
                         UpToDate("f.bin", "3.0"));
    // Only one step ran, so the backup is v1.
    EXPECT_EQ(inst.Get("f.old"), v1);
}

TEST(Updater, NonSequentialDataSegments) {
    Bytes v1 = RandomBytes(1000, 1);
    Bytes data = ToBytes("0123456789");
    // v2 is v1[0,100) + "56789" + v1[500,1000) + "01234", which is 610 bytes.
    Bytes v2(v1.begin(), v1.begin() + 100);
    for (char c : std::string("56789")) v2.push_back(static_cast<unsigned char>(c));
    v2.insert(v2.end(), v1.begin() + 500, v1.end());
    for (char c : std::string("01234")) v2.push_back(static_cast<unsigned char>(c));
    // Each instruction is (source, offset, length): source 1 is the old file and source 0 is the
    // data segment. The data offsets run 5 and then 0, backwards, which is why the data source is
    // marked not sequential below.
    DeltaPayload payload =
        MakeStepPayload("n.bin", data, v1, Md5Of(v2), static_cast<std::uint32_t>(v2.size()),
                        {{1, 0, 100}, {0, 5, 5}, {1, 500, 500}, {0, 0, 5}});
    payload.sources[0].sequential = 0;
    Installation inst;
    inst.Put("n.bin", v1);
    inst.AttachArchive(
        EncodeArchive({{"n.bin", {}, "1 --> 2", Md5Of(v2), EncodeDeltaPayload(payload)},
                       {"n.bin", {}, "2", Md5Of(v2), {}}}));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(inst.Get("n.bin"), v2);
}

// Compressed data segments are decoded as the instructions consume them, skipping the gaps
// between ascending offsets; one that does not decode replaces nothing.
TEST(Updater, CompressedDataSegments) {
    Bytes v1 = RandomBytes(300000, 1);
    Bytes data = RandomBytes(200000, 2);
    // v2 is v1[0,100) + data[1000,150000) + v1[500,300000) + data[160000,200000), which is 488600
    // bytes. The data is read at ascending offsets, and the range from 150000 to 160000 is passed
    // over.
    Bytes v2(v1.begin(), v1.begin() + 100);
    v2.insert(v2.end(), data.begin() + 1000, data.begin() + 150000);
    v2.insert(v2.end(), v1.begin() + 500, v1.end());
    v2.insert(v2.end(), data.begin() + 160000, data.end());
    DeltaPayload payload =
        MakeStepPayload("c.bin", data, v1, Md5Of(v2), static_cast<std::uint32_t>(v2.size()),
                        {{1, 0, 100}, {0, 1000, 149000}, {1, 500, 299500}, {0, 160000, 40000}});
    payload.sources[0].sequential = 0;
    for (PayloadForm form : {kGzipForm, kLzmaForm}) {
        Bytes encoded;
        // Without an encoding for this form there is no archive to test, so the assertion stops
        // the test here.
        ASSERT_TRUE(EncodeDeltaPayload(payload, form, encoded));
        const Bytes archive = EncodeArchive(
            {{"c.bin", {}, "1 --> 2", Md5Of(v2), encoded}, {"c.bin", {}, "2", Md5Of(v2), {}}});
        {
            Installation inst;
            inst.Put("c.bin", v1);
            inst.AttachArchive(archive);
            ProcessResult r = inst.Run();
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(inst.Get("c.bin"), v2);
        }
        // A byte in the middle of the stored data segment.
        Bytes damaged = archive;
        // 4 + 16 + 32 + 32 + 10 = 92 is used as the start of the stored payload. The byte changed
        // lies at 92 plus half of the encoded size minus 64.
        const std::size_t dataAt = 4 + 2 * 8 + 32 + 32 + 2 * 5;
        damaged[dataAt + (encoded.size() - 64) / 2] ^= 0x55;
        Installation inst;
        inst.Put("c.bin", v1);
        inst.AttachArchive(damaged);
        ProcessResult r = inst.Run();
        // A damaged compressed segment ends as a digest mismatch. v1 stays, and neither a backup
        // nor the probe file is left behind.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(NotUpdated("c.bin", "1 --> 2", kOutputDiffers)), std::string::npos)
            << r.out;
        EXPECT_EQ(inst.Get("c.bin"), v1);
        EXPECT_FALSE(inst.Has("c.old"));
        EXPECT_FALSE(inst.Has("_a_._b_"));
    }
}

TEST(Updater, AStepWhoseResultIsWrongReplacesNothing) {
    WorkedExample w = MakeWorkedExample();
    Bytes archive = w.archive;
    archive[0x3C + 46] ^= 0x20;  // a literal byte of the data segment: the result's digest differs
    Installation inst;
    InstallWorkedExample(inst, w);
    // A step that fails must leave an earlier backup as it was.
    inst.Put("app.old", ToBytes("previous backup"));
    inst.AttachArchive(archive);
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    // After the step fails, the file is still v1 and matches no final record, so the wrong-file
    // line follows. data.bin is still checked and reported up to date.
    EXPECT_EQ(r.out, kStart + Checksumming("app.exe") + Checksumming("data.bin") +
                         NotUpdated("app.exe", "1.0 --> 2.0", kOutputDiffers) +
                         Utf8(u8"エラー：ファイル [app.exe] は正しくないファイルです。\n") +
                         UpToDate("data.bin", "2.0"));
    EXPECT_NE(r.err.find(kFailureBox), std::string::npos);
    EXPECT_EQ(inst.Get("app.exe"), w.appV1);
    EXPECT_EQ(inst.Get("app.old"), ToBytes("previous backup"));
    EXPECT_FALSE(inst.Has("_a_._b_"));
}

TEST(Updater, ASourceShorterThanItsInstructionsReplacesNothing) {
    // The step's from-digest matches, but its instruction reads past the end of the file.
    Bytes v1 = RandomBytes(100, 1);
    Bytes v2(v1.begin(), v1.end());
    v2.insert(v2.end(), v1.begin(), v1.end());
    // The second instruction copies 100 bytes from offset 50 of a 100-byte file, so it ends at
    // 150. The expected result would be v1 twice, 200 bytes.
    DeltaPayload payload =
        MakeStepPayload("s.bin", {}, v1, Md5Of(v2), 200, {{1, 0, 100}, {1, 50, 100}});
    Installation inst;
    inst.Put("s.bin", v1);
    inst.AttachArchive(
        EncodeArchive({{"s.bin", {}, "1 --> 2", Md5Of(v2), EncodeDeltaPayload(payload)}}));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              kStart + Checksumming("s.bin") + NotUpdated("s.bin", "1 --> 2", kOutputDiffers));
    EXPECT_EQ(inst.Get("s.bin"), v1);
    EXPECT_FALSE(inst.Has("_a_._b_"));
}

TEST(Updater, ACycleOfStepsEnds) {
    Bytes a = RandomBytes(300, 1), b = a, c = a;
    b[0] ^= 1;
    c[1] ^= 1;
    // "a --> b" then "b --> a" bring the file back to a, and no file has digest c. The run reports
    // a cycle after the second step and exits with 1.
    std::vector<ArchiveRecord> records = {
        {"x.bin", {}, "a --> b", Md5Of(b), EncodeDeltaPayload(PrefixSuffixStep("x.bin", a, b))},
        {"x.bin", {}, "b --> a", Md5Of(a), EncodeDeltaPayload(PrefixSuffixStep("x.bin", b, a))},
        {"x.bin", {}, "c", Md5Of(c), {}},
    };
    Installation inst;
    inst.Put("x.bin", a);
    inst.AttachArchive(EncodeArchive(records));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kStart + Checksumming("x.bin") + Updated("x.bin", "a --> b") +
                         Updated("x.bin", "b --> a") +
                         Utf8(u8"エラー：ファイル [x.bin] の更新が循環しています。\n"));
    // Both steps were applied, so the file ends where it began.
    EXPECT_EQ(inst.Get("x.bin"), a);
}

TEST(Updater, ChainsOfXdeltaPayloadsOverRealBinaries) {
    // Real programs of this machine stand in for versions of one product file.
    std::vector<Bytes> versions;
    for (const char* program : {"/bin/ls", "/bin/cp", "/bin/mv", "/bin/cat"})
        versions.push_back(ReadBytes(program));
    TempDir work;
    std::vector<ArchiveRecord> records;
    for (std::size_t v = 1; v < versions.size(); ++v) {
        // xdelta names source 1 after the file it read: the target's own name.
        WriteBytes(work / "prog.exe", versions[v - 1]);
        WriteBytes(work / "next", versions[v]);
        // xdelta writes d.xd, which turns prog.exe into next. An exit status of 0 or 1 is
        // accepted.
        int rc =
            std::system(("cd " + work.path() + " && xdelta delta -0 prog.exe next d.xd").c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1);
        records.push_back({"prog.exe",
                           {},
                           std::to_string(v) + " --> " + std::to_string(v + 1),
                           Md5Of(versions[v]),
                           ReadBytes(work / "d.xd")});
    }
    // The final record makes the last program the version that every start must reach.
    records.push_back({"prog.exe", {}, "final", Md5Of(versions.back()), {}});
    // Every start but the last is tried: from /bin/ls all three steps run, from /bin/mv only one.
    // In each case the backup is the version from before the last step.
    for (std::size_t start = 0; start + 1 < versions.size(); ++start) {
        Installation inst;
        inst.Put("prog.exe", versions[start]);
        inst.AttachArchive(EncodeArchive(records));
        ProcessResult r = inst.Run();
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(inst.Get("prog.exe"), versions.back());
        EXPECT_EQ(inst.Get("prog.old"), versions[versions.size() - 2]);
    }
}

TEST(Updater, ListingPrintsLargeLengthsUnsigned) {
    // 3000000000 and 4000000000 both exceed 2147483647, so as signed 32-bit values they would
    // print negative. The listing must show them as stored.
    DeltaPayload big = MakeStepPayload("big.bin", {}, {}, {}, 3000000000u, {{1, 0, 3000000000u}});
    big.sources[1].length = 4000000000u;
    Installation inst;
    inst.Put("big.kpa", EncodeArchive({{"big.bin", {}, "1 --> 2", {}, EncodeDeltaPayload(big)}}));
    inst.AttachArchive({});
    // TZ is set to UTC so the printed record times do not depend on the machine's time zone.
    ProcessResult r = inst.Run({"-F", "big.kpa"}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("    To Length: 3000000000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  4000000000      0   No big.bin\n"), std::string::npos) << r.out;
}

TEST(Updater, ListingPrintsEveryRecord) {
    WorkedExample w = MakeWorkedExample();
    Installation inst;
    inst.Put("update.kpa", w.archive);
    inst.AttachArchive({});
    ProcessResult r = inst.Run({"-F", "update.kpa"}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.exitCode, 0);
    // Digests are printed as lower-case hex, two digits per byte.
    auto hex = [](const Digest& d) {
        std::string s;
        char b[3];
        for (unsigned char c : d) {
            std::snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s;
    };
    // Single-digit fields print with a leading zero.
    const std::string date = "         Date: [2003/02/05 06:07:08]\n";
    // Three records: the step, with its sources and instruction count, and two final records
    // marked (Final) that show only a to-digest.
    const std::string expected =
        "===Patch Information===\n"
        "Patch Data Count: 3\n"
        " Patch Number: 0\n"
        "  Target Name: [app.exe]\n"
        "      Comment: [1.0 --> 2.0]\n" +
        date + "       To MD5: " + hex(Md5Of(w.appV2)) +
        "\n"
        "     From MD5: " +
        hex(Md5Of(w.appV1)) +
        "\n"
        "    To Length: 1000\n"
        "    From Name: [app.exe]\n"
        " Source Count: 2\n"
        "   Inst Count: 3\n"
        "\n"
        "    Length IsData Seq? Name\n"
        "  -------- ------ ---- ----\n"
        "         5      1  Yes (patch data)\n"
        "       998      0   No app.exe\n"
        "\n"
        " Patch Number: 1 (Final)\n"
        "  Target Name: [app.exe]\n"
        "      Comment: [2.0]\n" +
        date + "       To MD5: " + hex(Md5Of(w.appV2)) +
        "\n"
        "\n"
        " Patch Number: 2 (Final)\n"
        "  Target Name: [data.bin]\n"
        "      Comment: [2.0]\n" +
        date + "       To MD5: " + hex(Md5Of(w.dataBin)) +
        "\n"
        "\n";
    EXPECT_EQ(r.out, expected);
}

// The first pass digests on several threads; what the run prints, in which order, and where it
// stops at a missing file are those of one thread.
TEST(Updater, ThePassOnSeveralThreadsSaysWhatOneThreadSays) {
    std::vector<TargetVersions> product;
    for (int i = 0; i < 24; ++i) {
        // A large file early, so that later, small ones finish first on other threads.
        Bytes v1 = RandomBytes(i == 2 ? (6 << 20) : 3000 + i, 40 + i), v2 = v1;
        v2[v2.size() / 2] ^= 1;
        product.push_back({"f" + std::to_string(i) + ".bin", {v1, v2}});
    }
    const Bytes archive = EncodeArchive(ChainRecords(product));
    for (bool missing : {false, true}) {
        std::string outputs[2];
        for (int threads : {1, 4}) {
            Installation inst;
            for (const TargetVersions& t : product) inst.Put(t.name, t.versions.front());
            // With f17 removed, the run must stop where one thread would: no checksum line for
            // f18, exit code 1, and f2 unchanged.
            if (missing) std::filesystem::remove(inst.Native("f17.bin"));
            inst.AttachArchive(archive);
            // KESTRANE_THREADS sets the number of threads. The runs with 1 and with 4 threads must
            // print the same text.
            ProcessResult r = inst.Run({}, {{"KESTRANE_THREADS", std::to_string(threads)}});
            EXPECT_EQ(r.exitCode, missing ? 1 : 0) << r.out;
            outputs[threads == 1 ? 0 : 1] = r.out;
            if (missing) {
                EXPECT_EQ(r.out.find(Checksumming("f18.bin")), std::string::npos)
                    << "no line after the missing file's";
                EXPECT_EQ(inst.Get("f2.bin"), product[2].versions.front()) << "nothing changed";
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]) << (missing ? "with a missing file" : "all present");
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// Many records whose control blocks each decode to far more than they store (within each one's
// bound): the updater holds one record's instructions at a time, so their sum never has to fit in
// memory. Run with a 384 MiB address space, in which the 300 records' 100 million instructions
// could not be held as structures.
TEST(Updater, ManyInstructionHeavyRecordsStayWithinMemory) {
    for (PayloadForm form : {kLzmaForm, kGzipForm}) {
        DeltaPayload heavy = MakeStepPayload("t.bin", {}, ToBytes("old"), Md5Of(Bytes{}), 0, {});
        // Empty copies of the old version: valid, and about 1 MiB of control block each.
        heavy.instructions.assign(340000, DeltaInstruction{1, 0, 0});
        Bytes payload;
        ASSERT_TRUE(EncodeDeltaPayload(heavy, form, payload));
        // Only the listing is run on this archive, so the steps are decoded and printed but never
        // applied.
        std::vector<ArchiveRecord> records(300, ArchiveRecord{"t.bin", {}, "1 --> 2", {}, payload});
        records.push_back({"t.bin", {}, "2", Md5Of(Bytes{}), {}});
        const Bytes archive = EncodeArchive(records);
        Installation inst;
        inst.Put("x.kpa", archive);
        inst.AttachArchive({});
        // AddressSanitizer reserves terabytes of address space for its shadow: under it the
        // listing runs without the bound, which the other builds hold it to.
        const std::string bound = kAddressSanitizer ? "" : "ulimit -v 393216; ";
        ProcessResult listed =
            RunProgram("/bin/sh", {"-c", bound + "exec \"$0\" -F x.kpa", inst.updater()}, "/");
        EXPECT_EQ(listed.exitCode, 0) << archive.size() << listed.err;
        EXPECT_NE(listed.out.find("Patch Data Count: 301\n"), std::string::npos);
        // Each record's instruction count is listed, so all 340000 of a record's instructions were
        // decoded.
        EXPECT_NE(listed.out.find("   Inst Count: 340000\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// An updater in a folder whose name code page 932 cannot hold (a player's name with ë) enters it
// by its own name and updates it, with its own archive or one named relative to it, started by a
// full or a relative path; never the folder it was started from, nor one named with '?' in its
// place.
TEST(Updater, AFolderNameCodePage932CannotHoldIsUpdatedInPlace) {
    const WorkedExample w = MakeWorkedExample();
    const std::string zoe = Utf8(u8"Zoë");  // no character of code page 932 for ë
    // The built updater with the worked archive appended, so a run without arguments uses this
    // archive.
    Bytes image = ReadBytes(BuiltProgram("updater"));
    image.insert(image.end(), w.archive.begin(), w.archive.end());
    for (bool fullPath : {true, false}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"x.kpa"}}) {
            TempDir root;
            // The same product sits in three folders. Only Zoë holds the updater, and it is
            // launched from start.
            for (const std::string& folder : {zoe, std::string("Zo?"), std::string("start")}) {
                std::filesystem::create_directories(root / folder);
                WriteBytes(root / folder + "/app.exe", w.appV1);
                WriteBytes(root / folder + "/data.bin", w.dataBin);
                WriteBytes(root / folder + "/x.kpa", w.archive);
            }
            const std::string updater = root / zoe + "/updater";
            WriteBytes(updater, image);
            chmod(updater.c_str(), 0755);
            // The relative path is resolved against start, the working folder.
            const std::string program = fullPath ? updater : "../" + zoe + "/updater";
            ProcessResult r = RunProgram(program, arguments, root / "start");
            EXPECT_EQ(r.exitCode, 0) << program << r.out << r.err;
            EXPECT_EQ(ReadBytes(root / zoe + "/app.exe"), w.appV2) << program;
            EXPECT_EQ(ReadBytes(root / zoe + "/app.old"), w.appV1) << program;
            for (const std::string& other : {std::string("Zo?"), std::string("start")}) {
                EXPECT_EQ(ReadBytes(root / other + "/app.exe"), w.appV1) << other;
                EXPECT_FALSE(FileExists(root / other + "/app.old")) << other;
            }
        }
    }
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// A step whose source file cannot be opened says so with the reason; the scan goes on with the
// next record, and nothing is replaced.
TEST(Updater, AStepWhoseSourceCannotBeOpenedSaysWhy) {
    const Bytes v1 = RandomBytes(2000, 1);
    Bytes v2 = v1;
    v2[100] ^= 1;
    DeltaPayload step = PrefixSuffixStep("app.exe", v1, v2);
    // The extra source names a file the installation does not have. It is added beside the sources
    // that PrefixSuffixStep makes.
    step.sources.push_back({"missing.bin", {}, 10, 0, 0});  // opened with the others, never used
    Installation inst;
    inst.Put("app.exe", v1);
    inst.AttachArchive(
        EncodeArchive({{"app.exe", {}, "1.0 --> 2.0", Md5Of(v2), EncodeDeltaPayload(step)},
                       {"app.exe", {}, "2.0", Md5Of(v2), {}}}));
    ProcessResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    // The failure is reported with the record's comment and the read/write reason. The exit code
    // is 1 and app.exe stays v1.
    EXPECT_NE(r.out.find(NotUpdated("app.exe", "1.0 --> 2.0", Utf8(u8"読み書きに失敗しました"))),
              std::string::npos)
        << r.out;
    EXPECT_EQ(inst.Get("app.exe"), v1);
    EXPECT_FALSE(inst.Has("_a_._b_"));
}

// A run that changes every file of a large folder and creates more there reads the folder's names
// once (or a few times), not once per name it looks for: the time of such a run grows in
// proportion to its files, not with their square (make bench, section 9, measures the time).
TEST(Updater, AFolderOfManyFilesIsReadOnceNotOncePerName) {
    // 1500 changed files and 400 new ones, all in data\. One folder read per name looked up would
    // exceed 1900, far over the bound of 8.
    constexpr std::size_t kFiles = 1500, kCreated = 400;
    Installation inst;
    std::vector<TargetVersions> chains;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = "data\\file" + std::to_string(i) + ".bin";
        Bytes from = RandomBytes(64, static_cast<unsigned>(i)), to = from;
        to[0] ^= 1;
        inst.Put(name, from);
        chains.push_back({name, {from, to}});
    }
    std::vector<ArchiveRecord> records = ChainRecords(chains);
    for (std::size_t i = 0; i < kCreated; ++i) {
        records.push_back(CreationRecord("data\\new" + std::to_string(i) + ".bin",
                                         RandomBytes(64, 9000 + static_cast<unsigned>(i)),
                                         "0 --> 1.0"));
    }
    inst.AttachArchive(EncodeArchive(records));
    TempDir counter;
    // KESTRANE_IO_COUNT_FILE names a file into which the updater writes two counts: calls first,
    // then folder reads.
    ProcessResult r = inst.Run({}, {{"KESTRANE_IO_COUNT_FILE", counter / "n"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    unsigned long long calls = 0, folderReads = 0;
    std::ifstream counts(counter / "n");
    ASSERT_TRUE(counts >> calls >> folderReads) << "the count file names no folder reads";
    // More calls than files shows that the count covers the run's work, so a small number of
    // folder reads is not just an empty count.
    EXPECT_GT(calls, kFiles);
    // The installation folder and data\ once each, with room for a change made by another program.
    EXPECT_LE(folderReads, 8u);
    // Spot checks that one changed file and one created file are in place.
    EXPECT_EQ(inst.Get("data\\file7.bin"), chains[7].versions[1]);
    EXPECT_TRUE(inst.Has("data\\new399.bin"));
}

}  // namespace
}  // namespace kestrane::test
