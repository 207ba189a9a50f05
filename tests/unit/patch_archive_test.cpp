/*
 * Tests LoadPatchArchive: the exact bytes the writer lays out for a worked example, loading the
 * same bytes from a nonzero start, and a hand-written archive where only the record table's
 * offsets decide where records and strings are. Empty archives, damaged containers and target or
 * source names that leave the folder or name devices must be refused by setting damaged.
 * Truncation and random damage must never make an archive load with records it does not hold.
 */
#include "format/read/archive_reader.h"
#include "format/write/payload_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/fixtures.h"
#include "digest/file_io.h"

namespace kestrane {
namespace {

using test::TempDir;

// The prefix places the archive at that offset; the 0x400 run shows absolute offsets such as the
// delta's data offset moving by the same amount. A null result is flagged as a failure but still
// returned.
std::unique_ptr<PatchArchive> Load(const Bytes& archive, std::uint32_t prefix = 0) {
    auto loaded = test::LoadArchive(archive, prefix);
    EXPECT_NE(loaded, nullptr);
    return loaded;
}

PatchRecord& At(const PatchArchive& archive, int i) {
    // RecordAt's result is dereferenced unchecked, so i must be below the loaded record count.
    return *archive.RecordAt(i);
}

TEST(LoadPatchArchive, LoadsTheWorkedLayout) {
    test::WorkedExample w = test::MakeWorkedExample();
    // The writer lays the archive out exactly as documented.
    ASSERT_EQ(w.archive.size(), 0x161u);
    // A count of 3, then an offset and length for each record (0x1C for 196, 0xE0 for 32, 0x100
    // for 32), then each 32-byte header's name and comment offsets. Strings are a length byte and
    // their characters padded with zeros. Record 0's delta follows its header: 0x1C + 32 = 0x3C,
    // and 196 - 32 = 164 bytes.
    const std::pair<std::size_t, Bytes> table[] = {
        {0x000, {3, 0, 0, 0}},
        {0x004, {0x1C, 0, 0, 0, 196, 0, 0, 0}},
        {0x00C, {0xE0, 0, 0, 0, 32, 0, 0, 0}},
        {0x014, {0x00, 1, 0, 0, 32, 0, 0, 0}},
        {0x01C, {0x20, 1, 0, 0}},
        {0x028, {0x2C, 1, 0, 0}},
        {0x0E0, {0x3C, 1, 0, 0}},
        {0x0EC, {0x48, 1, 0, 0}},
        {0x100, {0x50, 1, 0, 0}},
        {0x10C, {0x5C, 1, 0, 0}},
        {0x120, {7, 'a', 'p', 'p', '.', 'e', 'x', 'e', 0, 0, 0, 0}},
        {0x12C, {11, '1', '.', '0', ' ', '-', '-', '>', ' ', '2', '.', '0', 0, 0, 0, 0}},
        {0x15C, {3, '2', '.', '0', 0}},
    };
    for (const auto& [offset, bytes] : table) {
        EXPECT_EQ(Bytes(w.archive.begin() + offset, w.archive.begin() + offset + bytes.size()),
                  bytes)
            << std::hex << offset;
    }

    for (std::uint32_t start : {0u, 0x400u}) {
        auto archive = Load(w.archive, start);
        // The same archive loads at 0 and at 0x400, and only the delta's absolute data offset
        // changes, to start + 0x6A.
        ASSERT_FALSE(archive->damaged);
        ASSERT_EQ(archive->recordCount, 3);
        ASSERT_EQ(archive->records->count, 3);
        EXPECT_EQ(archive->targets->count, 0);
        const PatchRecord& step = At(*archive, 0);
        EXPECT_EQ(step.name, "app.exe");
        EXPECT_EQ(step.comment, "1.0 --> 2.0");
        EXPECT_EQ(step.deltaOffset, 0x3Cu);
        EXPECT_EQ(step.deltaLength, 164u);
        EXPECT_EQ(step.fileTime.dwLowDateTime, w.stepTime.dwLowDateTime);
        EXPECT_EQ(step.fileTime.dwHighDateTime, w.stepTime.dwHighDateTime);
        EXPECT_EQ(step.digest, Md5Of(w.appV2));
        ASSERT_NE(step.delta, nullptr);
        EXPECT_EQ(step.delta->dataOffset, start + 0x6A);
        EXPECT_EQ(step.delta->instructionCount, 3u);
        // Records 1 and 2 are finals: no delta and a zero delta length.
        for (int i : {1, 2}) {
            EXPECT_EQ(At(*archive, i).delta, nullptr);
            EXPECT_EQ(At(*archive, i).deltaLength, 0u);
            EXPECT_EQ(At(*archive, i).comment, "2.0");
        }
        EXPECT_EQ(At(*archive, 1).name, "app.exe");
        EXPECT_EQ(At(*archive, 2).name, "data.bin");
        EXPECT_EQ(At(*archive, 2).digest, Md5Of(w.dataBin));
    }
}

// An archive written by hand: records placed against table order and without alignment, strings
// shared between records, of length 0 and 255.
TEST(LoadPatchArchive, OnlyTheTableOffsetsCount) {
    Bytes a = {2, 0, 0, 0};
    // Appends v as four little-endian bytes.
    auto put32 = [&a](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) a.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Table: record 0 at 53, record 1 at 21, both 32 bytes. The strings follow at 85 and 87.
    put32(53);
    put32(32);
    put32(21);
    put32(32);
    a.push_back(0xEE);  // a stray byte: nothing is aligned
    // A 32-byte header: name offset, two fixed words, comment offset, then 16 digest bytes all set
    // to mark, so the digest's first byte tells the records apart.
    auto header = [&](std::uint32_t nameAt, std::uint32_t commentAt, unsigned char mark) {
        put32(nameAt);
        put32(0x11111111);
        put32(0x01D00000);
        put32(commentAt);
        for (int i = 0; i < 16; ++i) a.push_back(mark);
    };
    header(87, 85, 0xB1);  // record 1: long name, empty comment
    header(87, 87, 0xA0);  // record 0: name and comment share one string
    // 4 for the count, 16 for the table, 1 stray byte and two 32-byte headers: 85.
    ASSERT_EQ(a.size(), 85u);
    a.push_back(0);  // the empty string at 85
    // A filler byte between the two strings, which no table entry points at.
    a.push_back(0);
    a.push_back(255);  // the 255-byte string at 87
    std::string longName(255, 'x');
    a.insert(a.end(), longName.begin(), longName.end());

    auto archive = Load(a);
    ASSERT_FALSE(archive->damaged);
    ASSERT_EQ(archive->recordCount, 2);
    EXPECT_EQ(At(*archive, 0).digest[0], 0xA0);
    EXPECT_EQ(At(*archive, 0).name, longName);
    EXPECT_EQ(At(*archive, 0).comment, longName);
    // Name and comment are read into separate storage even when both offsets point at one string.
    EXPECT_NE(At(*archive, 0).name.data(), At(*archive, 0).comment.data());
    EXPECT_EQ(At(*archive, 1).digest[0], 0xB1);
    EXPECT_EQ(At(*archive, 1).comment, "");
}

TEST(LoadPatchArchive, EmptyAndZeroCountArchivesLoadWithNoRecords) {
    // Zero bytes load as an undamaged archive with no records.
    auto empty = Load({});
    EXPECT_EQ(empty->recordCount, 0);
    EXPECT_FALSE(empty->damaged);
    auto zero = Load({0, 0, 0, 0});
    EXPECT_EQ(zero->recordCount, 0);
    EXPECT_EQ(zero->records->count, 0);
}

TEST(LoadPatchArchive, OneFinalRecordLoads) {
    test::WorkedExample w = test::MakeWorkedExample();
    auto archive = Load(EncodeArchive({w.records[2]}));
    ASSERT_FALSE(archive->damaged);
    ASSERT_EQ(archive->recordCount, 1);
    EXPECT_EQ(At(*archive, 0).name, "data.bin");
    EXPECT_EQ(At(*archive, 0).delta, nullptr);
}

TEST(LoadPatchArchive, RefusesDamagedContainers) {
    test::WorkedExample w = test::MakeWorkedExample();
    // Returns a copy of the worked archive with a little-endian 32-bit value written at the given
    // offset.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes a = w.archive;
        for (int i = 0; i < 4; ++i) a[at + i] = static_cast<unsigned char>(value >> (8 * i));
        return a;
    };
    // 0x80000000 is negative as a signed count; 1000 table entries cannot fit in 0x161 bytes; a
    // length of 31 is shorter than the 32-byte header. 0xE0 + 0x100 ends past 0x161, and a name
    // offset of 0x161 is exactly the archive's size. At 0x15E the byte '.' read as a length runs
    // past the end, and a length of 60 cuts record 0's delta short.
    const std::pair<const char*, Bytes> cases[] = {
        {"count only partly there", Bytes{3, 0}},
        {"negative count", patched(0, 0x80000000u)},
        {"table longer than the archive", patched(0, 1000)},
        {"record past the end", patched(0x004, 0x200)},
        {"record shorter than its header", patched(0x00C + 4, 31)},
        {"record length past the end", patched(0x00C + 4, 0x100)},
        {"name offset past the end", patched(0x01C, 0x161)},
        {"string running past the end", patched(0x100, 0x15E)},
        {"damaged payload", patched(0x004 + 4, 60)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_TRUE(Load(bytes)->damaged) << what;
    // Any is no version a record can end with; absent is.
    EXPECT_TRUE(Load(EncodeArchive({{"a.bin", {}, "3.0", kAnyDigest, {}}}))->damaged);
    EXPECT_FALSE(Load(EncodeArchive({{"a.bin", {}, "3.0", kAbsentDigest, {}}}))->damaged);
}

TEST(LoadPatchArchive, RefusesNamesThatLeaveTheFolder) {
    Bytes v1 = test::RandomBytes(64, 1), v2 = v1;
    // v2 differs from v1 only at byte 3, so the step below has real work to describe.
    v2[3] ^= 0xFF;
    for (const char* name :
         {"\\windows\\system.ini", "/etc/passwd", "C:evil.dll", "\\\\server\\share\\x",
          "..\\up.dll", "sub\\..\\..\\up.dll", "a/../../b", "...\\x", ".. \\x", "..",
          // Devices, which Windows finds in every folder.
          "CON", "aux", "Nul.txt", "sub\\COM1", "lpt9.log.", "prn .x", "conin$", "CONOUT$\\x",
          "com3 ", "a\\NUL\\b"}) {
        // Each name as a final record's target: absolute, drive-relative, UNC, parent-escaping
        // names and device names, with trailing dots, spaces, extensions or folder parts, must be
        // refused.
        auto final = Load(EncodeArchive(test::ChainRecords({{name, {v1}}})));
        EXPECT_TRUE(final->damaged) << name;
        // The source file that a step reads is checked as well.
        DeltaPayload step = test::PrefixSuffixStep("ok.bin", v1, v2);
        // Here the target is an acceptable name and only the step's second source carries the bad
        // name.
        step.sources[1].name = name;
        auto archive =
            Load(EncodeArchive({{"ok.bin", {}, "", Md5Of(v2), EncodeDeltaPayload(step)}}));
        EXPECT_TRUE(archive->damaged) << name;
    }
    // The scratch file cannot be a target: every step truncates it first.
    for (const char* name : {"_a_._b_", "_A_._B_", ".\\_a_._b_", "_a_._b_. ", "./_a_._b_"}) {
        EXPECT_TRUE(Load(EncodeArchive(test::ChainRecords({{name, {v1}}})))->damaged) << name;
    }
    for (const char* name :
         {"app.exe", "sub\\file.bin", "a..b", "..x", ".hidden", "x\\.\\y", "", "sub\\_a_._b_",
          "_a_._b_x", "com", "com0", "com10", "console", "auxiliary.dat", "lpt", "nul_x"}) {
        EXPECT_FALSE(Load(EncodeArchive(test::ChainRecords({{name, {v1}}})))->damaged) << name;
    }
}

// Every truncation and random damage of a valid archive is either refused or loads cleanly; run
// under the sanitizers this shows no read or write outside what was allocated.
TEST(LoadPatchArchive, SurvivesTruncationAndRandomDamage) {
    Bytes v1 = test::RandomBytes(300, 1), v2 = v1, v3 = v2;
    v2[100] ^= 1;
    v3.insert(v3.begin() + 50, 7, 'q');
    Bytes archive =
        EncodeArchive(test::ChainRecords({{"a.bin", {v1, v2, v3}}, {"b.bin", {v1, v3}}}));
    int refused = 0;
    // Only the zero byte after the last string is not part of the archive's contents.
    const std::size_t whole = archive.size() - 1;
    // Every prefix of the archive must be refused or load with no records; refused counts them and
    // must reach whole.
    for (std::size_t size = 0; size < whole; ++size) {
        auto loaded = Load(Bytes(archive.begin(), archive.begin() + size));
        refused += loaded->damaged || loaded->recordCount == 0;
    }
    EXPECT_EQ(refused, static_cast<int>(whole)) << "a truncated archive loaded as whole";
    EXPECT_FALSE(Load(Bytes(archive.begin(), archive.begin() + whole))->damaged);
    // A fixed seed keeps the damage the same on every run.
    std::mt19937 random(2024);
    for (int round = 0; round < 1500; ++round) {
        Bytes damaged = archive;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i)
            damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        auto loaded = Load(damaged);
        if (!loaded->damaged) {
            // An archive accepted despite damage must hold exactly the records its count claims.
            EXPECT_EQ(loaded->records->count, loaded->recordCount);
        }
    }
}

}  // namespace
}  // namespace kestrane
