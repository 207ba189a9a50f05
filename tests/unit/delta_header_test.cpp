#include "updater/delta_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/fixtures.h"
#include "updater/file_io.h"

namespace kestrane {
namespace {

using test::TempDir;

// Writes `prefix` garbage bytes and then the payload, and reads it back from after the garbage.
std::unique_ptr<DeltaHeader> ReadPayload(const Bytes& payload, std::uint32_t prefix = 0,
                                         std::uint32_t* position = nullptr) {
    TempDir dir;
    Bytes file = test::RandomBytes(prefix, 5);
    file.insert(file.end(), payload.begin(), payload.end());
    test::WriteBytes(dir / "p", file);
    HANDLE h = OpenForReading((dir / "p").c_str());
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    SeekTo(h, prefix);
    auto delta = ReadDeltaHeader(h, static_cast<std::uint32_t>(payload.size()));
    if (position != nullptr) TellPosition(h, *position);
    CloseHandle(h);
    return delta;
}

TEST(ReadVarint, DecodesLittleEndianBase128) {
    const std::pair<Bytes, std::uint32_t> cases[] = {
        {{0x00}, 0},
        {{0x05}, 5},
        {{0x7F}, 127},
        {{0x80, 0x01}, 128},
        {{0xE8, 0x07}, 1000},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295u},
        {{0x80, 0x80, 0x80, 0x80, 0x7F}, 0xF0000000u},  // of a fifth byte only 4 bits count
    };
    for (const auto& [bytes, expected] : cases) {
        ByteReader reader(bytes.data(), bytes.size());
        std::uint32_t value = 1;
        ASSERT_TRUE(ReadVarint(reader, value));
        EXPECT_EQ(value, expected);
        EXPECT_EQ(reader.Remaining(), 0u);
    }
}

TEST(ReadVarint, RefusesCutAndOverlongVarints) {
    for (const Bytes& bytes :
         {Bytes{}, Bytes{0x80}, Bytes{0xFF, 0xFF}, Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}) {
        ByteReader reader(bytes.data(), bytes.size());
        std::uint32_t value;
        EXPECT_FALSE(ReadVarint(reader, value)) << bytes.size();
    }
}

TEST(ReadDeltaHeader, ReadsTheWorkedExample) {
    test::WorkedExample w = test::MakeWorkedExample();
    ASSERT_EQ(w.payload.size(), 164u);
    // The fixed bytes of the documented layout.
    EXPECT_EQ(Bytes(w.payload.begin() + 75, w.payload.begin() + 79),
              (Bytes{0xE8, 0x07, 0x01, 0x02}));
    EXPECT_EQ(Bytes(w.payload.begin() + 135, w.payload.begin() + 140),
              (Bytes{0xE6, 0x07, 0, 0, 3}));
    EXPECT_EQ(Bytes(w.payload.begin() + 140, w.payload.begin() + 152),
              (Bytes{1, 0, 0xD8, 4, 0, 0, 5, 1, 0xDB, 4, 0x8B, 3}));
    EXPECT_EQ(Bytes(w.payload.begin() + 152, w.payload.begin() + 156), (Bytes{0, 0, 0, 0x33}));

    const std::uint32_t start = 0x3C;
    auto delta = ReadPayload(w.payload, start);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->fromNameLength, 7u);
    EXPECT_EQ(delta->toNameLength, 7u);
    EXPECT_EQ(delta->fromName, "app.exe");
    EXPECT_EQ(delta->toName, "app.exe");
    EXPECT_EQ(delta->dataOffset, start + 46);
    EXPECT_EQ(delta->controlOffset, 51u);
    EXPECT_EQ(delta->toLength, 1000u);
    EXPECT_EQ(delta->hasData, 1u);
    ASSERT_EQ(delta->sourceCount, 2u);
    EXPECT_EQ(delta->sources[0].name, "(patch data)");
    EXPECT_EQ(delta->sources[0].length, 5u);
    EXPECT_EQ(delta->sources[0].isData, 1u);
    EXPECT_EQ(delta->sources[0].sequential, 1u);
    EXPECT_EQ(delta->sources[1].name, "app.exe");
    EXPECT_EQ(delta->sources[1].length, 998u);
    EXPECT_TRUE(DigestEqual(delta->sources[1].digest, Md5Of(w.appV1).data()));
    EXPECT_TRUE(DigestEqual(delta->toDigest, Md5Of(w.appV2).data()));
    ASSERT_EQ(delta->instructionCount, 3u);
    const std::uint32_t expected[3][3] = {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(delta->instructions[i].sourceIndex, expected[i][0]);
        EXPECT_EQ(delta->instructions[i].offset, expected[i][1]);
        EXPECT_EQ(delta->instructions[i].length, expected[i][2]);
    }
    for (const DeltaSource& source : delta->sources) EXPECT_EQ(source.handle, nullptr);
}

TEST(ReadDeltaHeader, IgnoresMagicAndFlags) {
    Bytes payload = test::MakeWorkedExample().payload;
    payload[0] = 'X';
    payload[9] = 0x7F;
    payload[payload.size() - 1] = 'Y';
    EXPECT_NE(ReadPayload(payload), nullptr);
}

TEST(ReadDeltaHeader, AcceptsEmptyNamesDataAndInstructionLists) {
    // No names, no data segment, no instructions: an empty file produced from an empty one.
    DeltaPayload empty = MakeStepPayload("", {}, {}, Md5Of(Bytes{}), 0, {});
    empty.fromName.clear();
    empty.toName.clear();
    auto delta = ReadPayload(EncodeDeltaPayload(empty), 10);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->dataOffset, 10u + 32u);
    EXPECT_EQ(delta->controlOffset, 32u);
    EXPECT_EQ(delta->instructionCount, 0u);

    // A 255-byte source name is read whole.
    Bytes from = test::RandomBytes(50, 3), to = from;
    to[10] ^= 1;
    std::string longName(255, 'n');
    auto delta2 = ReadPayload(EncodeDeltaPayload(test::PrefixSuffixStep(longName, from, to)));
    ASSERT_NE(delta2, nullptr);
    EXPECT_EQ(delta2->sources[1].name, longName);
}

TEST(ReadDeltaHeader, ReadsNonSequentialDataSegments) {
    Bytes from = test::RandomBytes(100, 4);
    DeltaPayload payload = MakeStepPayload("f", test::ToBytes("abcdef"), from, {}, 10,
                                           {{0, 4, 2}, {1, 0, 4}, {0, 0, 4}});
    payload.sources[0].sequential = 0;
    auto delta = ReadPayload(EncodeDeltaPayload(payload));
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->instructions[0].offset, 4u);
}

// Every way a payload can be damaged, or unusable by the updater, yields none.
TEST(ReadDeltaHeader, RefusesDamagedOrInapplicablePayloads) {
    const test::WorkedExample w = test::MakeWorkedExample();
    auto step = [&] {
        return MakeStepPayload("app.exe", test::ToBytes("HELLO"), w.appV1, Md5Of(w.appV2), 1000,
                               {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}});
    };
    auto encoded = [&](const std::function<void(DeltaPayload&)>& change) {
        DeltaPayload p = step();
        change(p);
        return EncodeDeltaPayload(p);
    };
    auto patched = [&](std::size_t at, Bytes bytes) {
        Bytes p = w.payload;
        std::copy(bytes.begin(), bytes.end(), p.begin() + at);
        return p;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"shorter than header and trailer", Bytes(w.payload.begin(), w.payload.begin() + 43)},
        {"names longer than the payload", patched(12, {0xFF, 0xFF})},
        {"control offset inside the names", patched(152, {0, 0, 0, 40})},
        {"control offset past the trailer", patched(152, {0, 0, 0, 153})},
        {"control block cut off", patched(152, {0, 0, 0, 140})},
        {"source count larger than the block", patched(78, {0x7F})},
        {"instruction count larger than the block", patched(139, {0x7F})},
        {"one source only", encoded([](DeltaPayload& p) { p.sources.resize(1); })},
        {"source 0 not the data segment",
         encoded([](DeltaPayload& p) { p.sources[0].isData = 0; })},
        {"source 1 not a file", encoded([](DeltaPayload& p) { p.sources[1].isData = 1; })},
        {"source index out of range",
         encoded([](DeltaPayload& p) { p.instructions[0].sourceIndex = 2; })},
        {"sequential data overrun", encoded([](DeltaPayload& p) {
             p.instructions[1].length = 6;
             p.toLength = 1001;
         })},
        {"lengths not adding up", encoded([](DeltaPayload& p) { p.toLength = 999; })},
        {"non-sequential copy past the data", encoded([](DeltaPayload& p) {
             p.sources[0].sequential = 0;
             p.instructions[1].offset = 1;
         })},
        {"offset overflow", encoded([](DeltaPayload& p) {
             p.sources[0].sequential = 0;
             p.instructions[1].offset = 0xFFFFFFFE;
         })},
    };
    for (const auto& [what, payload] : cases) EXPECT_EQ(ReadPayload(payload), nullptr) << what;
    // The unchanged payload reads, so each case fails for its own reason.
    EXPECT_NE(ReadPayload(EncodeDeltaPayload(step())), nullptr);
}

// Payloads written by the xdelta 1.1 tool itself read with the right fields.
TEST(ReadDeltaHeader, ReadsPayloadsWrittenByXdelta) {
    TempDir dir;
    Bytes v1 = test::RandomBytes(20000, 11);
    Bytes v2 = v1;
    v2.erase(v2.begin() + 5000, v2.begin() + 5100);
    Bytes insert = test::RandomBytes(333, 12);
    v2.insert(v2.begin() + 12000, insert.begin(), insert.end());
    test::WriteBytes(dir / "app.exe", v1);
    test::WriteBytes(dir / "new.exe", v2);
    std::string command = "cd " + dir.path() + " && xdelta delta -0 app.exe new.exe d.xd";
    int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) << "xdelta failed";
    Bytes payload = test::ReadBytes(dir / "d.xd");
    auto delta = ReadPayload(payload);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->fromName, "app.exe");
    EXPECT_EQ(delta->toName, "new.exe");
    EXPECT_EQ(delta->toLength, v2.size());
    EXPECT_TRUE(DigestEqual(delta->toDigest, Md5Of(v2).data()));
    ASSERT_EQ(delta->sourceCount, 2u);
    EXPECT_TRUE(DigestEqual(delta->sources[1].digest, Md5Of(v1).data()));
    EXPECT_EQ(delta->sources[1].length, v1.size());
    EXPECT_EQ(delta->sources[0].length, delta->DataLength());
    // Replaying the instructions from memory rebuilds the new version.
    Bytes data(payload.begin() + (delta->dataOffset),
               payload.begin() + delta->dataOffset + delta->DataLength());
    Bytes rebuilt;
    std::uint32_t cursor = 0;
    for (const DeltaInstruction& in : delta->instructions) {
        if (in.sourceIndex == 0) {
            std::uint32_t from = delta->sources[0].sequential ? cursor : in.offset;
            rebuilt.insert(rebuilt.end(), data.begin() + from, data.begin() + from + in.length);
            cursor += in.length;
        } else {
            rebuilt.insert(rebuilt.end(), v1.begin() + in.offset,
                           v1.begin() + in.offset + in.length);
        }
    }
    EXPECT_EQ(rebuilt, v2);
}

}  // namespace
}  // namespace kestrane
