/*
 * Checks how delta payloads are read back: ReadVarint's base-128 integers, ReadDeltaHeader's
 * parsing and checks of header, sources and control block, PayloadBody's replay of instructions,
 * the gzip and LZMA SegmentDecoder, and the BlockCache behind CachedBytes. Payloads come from the
 * worked-example fixture, from EncodeDeltaPayload or from the xdelta tool. They are damaged byte
 * by byte or field by field to show that each kind of damage yields a null header. ReadPayload
 * reads a header from a file after a prefix of random bytes, and InstructionsOf decodes the
 * instruction list with that header, so both must be given the same prefix length.
 */
#include "format/read/payload_reader.h"
#include "format/archive_format.h"
#include "format/write/payload_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/fixtures.h"
#include "format/write/segment_encoder.h"
#include "digest/file_io.h"

namespace kestrane {
namespace {

using test::TempDir;

// Writes `prefix` garbage bytes and then the payload, and reads it back from after the garbage.
std::unique_ptr<DeltaHeader> ReadPayload(const Bytes& payload, std::uint32_t prefix = 0) {
    TempDir dir;
    // The prefix is random so the reader can find the payload only through the start it is given.
    Bytes file = test::RandomBytes(prefix, 5);
    file.insert(file.end(), payload.begin(), payload.end());
    test::WriteBytes(dir / "p", file);
    HANDLE h = OpenForReading((dir / "p").c_str());
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    FileBytes bytes(h);
    // The start is passed as an absolute offset in the file. The header's dataOffset includes it
    // while controlOffset does not, as the worked example shows.
    auto delta = ReadDeltaHeader(bytes, prefix, static_cast<std::uint32_t>(payload.size()));
    // The returned header is used by the callers after this handle is closed.
    CloseHandle(h);
    return delta;
}

// The instructions of a payload that ReadPayload read, as a step reads them again.
std::vector<DeltaInstruction> InstructionsOf(const Bytes& payload, const DeltaHeader& delta,
                                             std::uint32_t prefix = 0) {
    // The prefix here is zeros. Its length must match the one the header was read with, because
    // dataOffset counts it.
    Bytes file(prefix, 0);
    file.insert(file.end(), payload.begin(), payload.end());
    MemoryBytes bytes(file.data(), file.size());
    PayloadBody body;
    // Read must succeed before Next. Each of the instructionCount calls to Next yields one
    // instruction, and Complete then confirms the body was used up.
    EXPECT_EQ(body.Read(bytes, delta), PayloadBody::Status::kRead);
    std::vector<DeltaInstruction> instructions(delta.instructionCount);
    for (DeltaInstruction& instruction : instructions) EXPECT_TRUE(body.Next(instruction));
    EXPECT_TRUE(body.Complete());
    return instructions;
}

// Seven bits per byte, low group first, with the high bit meaning another byte follows. For
// example, 0xE8 0x07 gives 0x68 + 7 × 128 = 1000.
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
        // Starting from 1 lets the zero case show that ReadVarint wrote the result.
        std::uint32_t value = 1;
        ASSERT_TRUE(ReadVarint(reader, value));
        EXPECT_EQ(value, expected);
        // Each encoding is consumed exactly, leaving nothing in the reader.
        EXPECT_EQ(reader.Remaining(), 0u);
    }
}

TEST(ReadVarint, RefusesCutAndOverlongVarints) {
    // Refused inputs: no bytes, a continuation bit with nothing after it, and a sixth byte, which
    // no 32-bit value needs.
    for (const Bytes& bytes :
         {Bytes{}, Bytes{0x80}, Bytes{0xFF, 0xFF}, Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}) {
        ByteReader reader(bytes.data(), bytes.size());
        std::uint32_t value;
        EXPECT_FALSE(ReadVarint(reader, value)) << bytes.size();
    }
}

TEST(ReadDeltaHeader, ReadsTheWorkedExample) {
    test::WorkedExample w = test::MakeWorkedExample();
    // The layout adds up: 46 bytes of header and two 7-byte names, then 5 data bytes, so the
    // control block starts at 51. The 4 bytes at 164 − 12 = 152 hold that offset.
    ASSERT_EQ(w.payload.size(), 164u);
    // The fixed bytes of the documented layout.
    EXPECT_EQ(Bytes(w.payload.begin() + 75, w.payload.begin() + 79),
              (Bytes{0xE8, 0x07, 0x01, 0x02}));
    EXPECT_EQ(Bytes(w.payload.begin() + 135, w.payload.begin() + 140),
              (Bytes{0xE6, 0x07, 0, 0, 3}));
    EXPECT_EQ(Bytes(w.payload.begin() + 140, w.payload.begin() + 152),
              (Bytes{1, 0, 0xD8, 4, 0, 0, 5, 1, 0xDB, 4, 0x8B, 3}));
    // The big-endian control offset 0x33 = 51 opens the 12-byte trailer.
    EXPECT_EQ(Bytes(w.payload.begin() + 152, w.payload.begin() + 156), (Bytes{0, 0, 0, 0x33}));

    const std::uint32_t start = 0x3C;
    auto delta = ReadPayload(w.payload, start);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->fromNameLength, 7u);
    EXPECT_EQ(delta->toNameLength, 7u);
    EXPECT_EQ(delta->fromName, "app.exe");
    EXPECT_EQ(delta->toName, "app.exe");
    // dataOffset is absolute: 0x3C = 60, plus the 32 header bytes and two 7-byte names, gives 106.
    EXPECT_EQ(delta->dataOffset, start + 46);
    // controlOffset is relative to the payload: 46 bytes of header and names plus 5 data bytes.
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
    EXPECT_EQ(delta->sources[1].digest, Md5Of(w.appV1));
    EXPECT_EQ(delta->toDigest, Md5Of(w.appV2));
    ASSERT_EQ(delta->instructionCount, 3u);
    const auto instructions = InstructionsOf(w.payload, *delta, start);
    // Each row is {source, offset, length}: 600 bytes of app.exe, the 5 data bytes, then 395 from
    // offset 603. 600 + 5 + 395 = 1000 = toLength, and 603 + 395 = 998 is source 1's length.
    const std::uint32_t expected[3][3] = {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(instructions[i].sourceIndex, expected[i][0]);
        EXPECT_EQ(instructions[i].offset, expected[i][1]);
        EXPECT_EQ(instructions[i].length, expected[i][2]);
    }
}

TEST(ReadDeltaHeader, IgnoresMagicAndFlags) {
    Bytes payload = test::MakeWorkedExample().payload;
    // Byte 0, byte 9 and the last byte are overwritten, and the payload must still read.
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
    // With no names and no data, the data segment begins right after the 32-byte header. That
    // gives 10 + 32 as an absolute offset, and 32 for the control block as a relative one.
    EXPECT_EQ(delta->dataOffset, 10u + 32u);
    EXPECT_EQ(delta->controlOffset, 32u);
    EXPECT_EQ(delta->instructionCount, 0u);

    // A 255-byte source name is read whole.
    Bytes from = test::RandomBytes(50, 3), to = from;
    to[10] ^= 1;
    std::string longName(255, 'n');
    // PrefixSuffixStep puts the long name on source 1, and the reader must keep all 255 bytes.
    auto delta2 = ReadPayload(EncodeDeltaPayload(test::PrefixSuffixStep(longName, from, to)));
    ASSERT_NE(delta2, nullptr);
    EXPECT_EQ(delta2->sources[1].name, longName);
}

TEST(ReadDeltaHeader, ReadsNonSequentialDataSegments) {
    Bytes from = test::RandomBytes(100, 4);
    // toLength 10 = 2 + 4 + 4. With sequential cleared, a data instruction keeps its own offset
    // instead of following a running cursor, so the first one reads back as 4.
    DeltaPayload payload = MakeStepPayload("f", test::ToBytes("abcdef"), from, {}, 10,
                                           {{0, 4, 2}, {1, 0, 4}, {0, 0, 4}});
    payload.sources[0].sequential = 0;
    const Bytes encoded = EncodeDeltaPayload(payload);
    auto delta = ReadPayload(encoded);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(InstructionsOf(encoded, *delta)[0].offset, 4u);
}

// Every way a payload can be damaged, or unusable by the updater, yields none.
TEST(ReadDeltaHeader, RefusesDamagedOrInapplicablePayloads) {
    const test::WorkedExample w = test::MakeWorkedExample();
    // Rebuilds the worked example's step, so each encoded case differs from a readable payload by
    // its one change.
    auto step = [&] {
        return MakeStepPayload("app.exe", test::ToBytes("HELLO"), w.appV1, Md5Of(w.appV2), 1000,
                               {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}});
    };
    auto encoded = [&](const std::function<void(DeltaPayload&)>& change) {
        DeltaPayload p = step();
        change(p);
        return EncodeDeltaPayload(p);
    };
    // Overwrites raw bytes of the worked example at a position, for damage made below the level of
    // fields.
    auto patched = [&](std::size_t at, Bytes bytes) {
        Bytes p = w.payload;
        std::copy(bytes.begin(), bytes.end(), p.begin() + at);
        return p;
    };
    // Case values: 43 bytes is one short of the 32-byte header plus the 12-byte trailer. At 152
    // the control offset becomes 40, inside the 46 bytes of header and names. It then becomes 153,
    // past where the trailer begins, and 140, which leaves 12 bytes where the control block needs
    // 101. Byte 78 holds the source count 2 and byte 139 the instruction count 3, and each is
    // raised to 127.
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
        {"more sources than a step holds open",
         encoded([](DeltaPayload& p) { p.sources.resize(kMaxDeltaSources + 1, p.sources[1]); })},
        {"a source outside the folder", encoded([](DeltaPayload& p) {
             // A source whose name climbs out of the folder with a parent step.
             p.sources.push_back({"..\\x", {}, 1, 0, 0});
         })},
        {"source index out of range",
         encoded([](DeltaPayload& p) { p.instructions[0].sourceIndex = 2; })},
        {"sequential data overrun", encoded([](DeltaPayload& p) {
             // Length 6 runs one byte past the 5-byte data segment. toLength goes to 1001 so the
             // lengths still add up and only the overrun is wrong.
             p.instructions[1].length = 6;
             p.toLength = 1001;
         })},
        {"lengths not adding up", encoded([](DeltaPayload& p) { p.toLength = 999; })},
        {"non-sequential copy past the data", encoded([](DeltaPayload& p) {
             // Non-sequential, offset 1 plus length 5 reaches byte 6 of a 5-byte segment.
             p.sources[0].sequential = 0;
             p.instructions[1].offset = 1;
         })},
        {"offset overflow", encoded([](DeltaPayload& p) {
             // 0xFFFFFFFE + 5 wraps in 32 bits to 3, a value inside the data, yet the payload is
             // expected to be refused.
             p.sources[0].sequential = 0;
             p.instructions[1].offset = 0xFFFFFFFE;
         })},
    };
    for (const auto& [what, payload] : cases) EXPECT_EQ(ReadPayload(payload), nullptr) << what;
    // The unchanged payload reads, so each case fails for its own reason.
    EXPECT_NE(ReadPayload(EncodeDeltaPayload(step())), nullptr);
}

// The versions absent and any: the payloads of a creation, a removal and a repair read with what
// they mean, and in the positions that make no sense they are a damaged payload.
TEST(ReadDeltaHeader, AbsentAndAnyOnlyWhereTheyMeanSomething) {
    const Bytes content = test::ToBytes("the new version");
    const Digest digest = Md5Of(content);
    const auto length = static_cast<std::uint32_t>(content.size());
    const Digest oldDigest = Md5Of(test::ToBytes("old"));

    // Each builder's payload reads back and answers true only for its own kind.
    auto creation =
        ReadPayload(EncodeDeltaPayload(MakeCreationPayload("f", content.data(), length, digest)));
    ASSERT_NE(creation, nullptr);
    EXPECT_TRUE(creation->CreatesFile());
    EXPECT_TRUE(IsAbsentDigest(creation->FromDigest()));
    auto repair =
        ReadPayload(EncodeDeltaPayload(MakeRepairPayload("f", content.data(), length, digest)));
    ASSERT_NE(repair, nullptr);
    EXPECT_TRUE(repair->Repairs());
    auto removal = ReadPayload(EncodeDeltaPayload(MakeRemovalPayload("f", oldDigest, 3)));
    ASSERT_NE(removal, nullptr);
    EXPECT_TRUE(removal->RemovesFile());
    EXPECT_FALSE(removal->CreatesFile() || removal->Repairs() || creation->RemovesFile());

    auto changed = [&](DeltaPayload p, const std::function<void(DeltaPayload&)>& change) {
        change(p);
        return EncodeDeltaPayload(p);
    };
    const DeltaPayload create = MakeCreationPayload("f", content.data(), length, digest);
    const DeltaPayload fix = MakeRepairPayload("f", content.data(), length, digest);
    const DeltaPayload remove = MakeRemovalPayload("f", oldDigest, 3);
    // Each case starts from a valid creation, repair or removal and breaks one rule. The faults
    // are: absent as the old digest while source 1 stays; any as the target; any beside a second
    // source; a repair that copies from the file; a creation or a repair whose result is absent
    // with no length or instructions; and a removal from any.
    const std::pair<const char*, Bytes> cases[] = {
        {"a step from absent with a source 1",
         changed(fix, [](DeltaPayload& p) { p.sources[1].digest = kAbsentDigest; })},
        {"any as the version a step leads to",
         changed(create, [](DeltaPayload& p) { p.toDigest = kAnyDigest; })},
        {"any with another source", changed(fix,
                                            [](DeltaPayload& p) {
                                                p.sources.push_back({"other", {}, 1, 0, 0});
                                            })},
        {"a repair that reads the file", changed(fix,
                                                 [](DeltaPayload& p) {
                                                     // Four bytes copied from source 1, with toLength
                                                     // raised by 4 so the lengths still add up and only
                                                     // the read of the file is wrong.
                                                     p.sources[1].length = 4;
                                                     p.instructions.push_back({1, 0, 4});
                                                     p.toLength += 4;
                                                 })},
        {"a creation of nothing", changed(create,
                                          [](DeltaPayload& p) {
                                              p.toDigest = kAbsentDigest;
                                              p.toLength = 0;
                                              p.instructions.clear();
                                          })},
        {"a repair to nothing", changed(fix,
                                        [](DeltaPayload& p) {
                                            p.toDigest = kAbsentDigest;
                                            p.toLength = 0;
                                            p.instructions.clear();
                                        })},
        {"a removal from any",
         changed(remove, [](DeltaPayload& p) { p.sources[1].digest = kAnyDigest; })},
    };
    for (const auto& [what, payload] : cases) EXPECT_EQ(ReadPayload(payload), nullptr) << what;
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
    // Runs inside the temporary folder, so the names stored in the payload are the bare app.exe
    // and new.exe. The tool must be on the search path.
    std::string command = "cd " + dir.path() + " && xdelta delta -0 app.exe new.exe d.xd";
    int rc = std::system(command.c_str());
    // Exit statuses 0 and 1 both count as success here. Any other status, or a signal, fails.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) << "xdelta failed";
    Bytes payload = test::ReadBytes(dir / "d.xd");
    auto delta = ReadPayload(payload);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->fromName, "app.exe");
    EXPECT_EQ(delta->toName, "new.exe");
    EXPECT_EQ(delta->toLength, v2.size());
    EXPECT_EQ(delta->toDigest, Md5Of(v2));
    ASSERT_EQ(delta->sourceCount, 2u);
    EXPECT_EQ(delta->sources[1].digest, Md5Of(v1));
    EXPECT_EQ(delta->sources[1].length, v1.size());
    // In a payload written by the tool too, source 0 spans the whole data segment.
    EXPECT_EQ(delta->sources[0].length, delta->DataLength());
    // Replaying the instructions from memory rebuilds the new version.
    Bytes data(payload.begin() + (delta->dataOffset),
               payload.begin() + delta->dataOffset + delta->DataLength());
    Bytes rebuilt;
    std::uint32_t cursor = 0;
    for (const DeltaInstruction& in : InstructionsOf(payload, *delta)) {
        if (in.sourceIndex == 0) {
            // A sequential data segment is read at the running cursor, otherwise at the
            // instruction's offset. The cursor advances either way.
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

// Marks a failure if the compressed form cannot be written, and returns whatever was produced.
Bytes Compressed(const DeltaPayload& payload, const PayloadForm& compression) {
    Bytes out;
    EXPECT_TRUE(EncodeDeltaPayload(payload, compression, out));
    return out;
}

// The compressed forms read to the same fields as the plain one.
TEST(ReadDeltaHeader, ReadsCompressedPayloadsAsPlainOnes) {
    const test::WorkedExample w = test::MakeWorkedExample();
    DeltaPayload step = MakeStepPayload("app.exe", test::ToBytes("HELLO"), w.appV1, Md5Of(w.appV2),
                                        1000, {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}});
    auto plain = ReadPayload(EncodeDeltaPayload(step));
    ASSERT_NE(plain, nullptr);
    for (PayloadForm form : {kGzipForm, kLzmaForm}) {
        const Bytes compressed = Compressed(step, form);
        // A prefix of 7 shows that compressed forms also take their offsets from the given start.
        auto delta = ReadPayload(compressed, 7);
        ASSERT_NE(delta, nullptr);
        EXPECT_EQ(delta->form, form);
        EXPECT_EQ(delta->toLength, plain->toLength);
        // Still 5, the length of HELLO, although the segment is stored compressed.
        EXPECT_EQ(delta->DataLength(), 5u);
        EXPECT_EQ(delta->toDigest, plain->toDigest);
        ASSERT_EQ(delta->sourceCount, 2u);
        EXPECT_EQ(delta->sources[1].name, "app.exe");
        EXPECT_EQ(delta->sources[1].digest, plain->sources[1].digest);
        ASSERT_EQ(delta->instructionCount, 3u);
        // The third instruction's offset 603 comes through the compressed control block unchanged.
        EXPECT_EQ(InstructionsOf(compressed, *delta, 7)[2].offset, 603u);
    }
}

// What a compressed segment declares or holds is checked like every other field.
TEST(ReadDeltaHeader, RefusesDamagedCompressedPayloads) {
    const test::WorkedExample w = test::MakeWorkedExample();
    Bytes data = test::RandomBytes(3000, 21);
    // toLength is summed from the instructions, so each case's lengths add up and only its named
    // fault remains.
    auto step = [&](std::vector<DeltaInstruction> instructions, bool sequential) {
        DeltaPayload p =
            MakeStepPayload("app.exe", data, w.appV1, Md5Of(w.appV2), 0, std::move(instructions));
        for (const DeltaInstruction& in : p.instructions) p.toLength += in.length;
        p.sources[0].sequential = sequential ? 1 : 0;
        return p;
    };
    // 600 bytes of app.exe, then all 3000 data bytes: toLength 3600.
    const DeltaPayload good = step({{1, 0, 600}, {0, 0, 3000}}, true);
    const Bytes gzip = Compressed(good, kGzipForm);
    const Bytes lzma = Compressed(good, kLzmaForm);
    // The 32-byte header plus two 7-byte names, one app.exe each, gives 46. The LZMA cases
    // overwrite the bytes just after it that their labels name.
    const std::size_t namesEnd = 32 + 7 + 7;
    // Reads the big-endian control offset from the four bytes that open the 12-byte trailer.
    auto controlAt = [](const Bytes& p) {
        return static_cast<std::size_t>(p[p.size() - 12]) << 24 | p[p.size() - 11] << 16 |
               p[p.size() - 10] << 8 | p[p.size() - 9];
    };
    auto changed = [](Bytes p, std::size_t at, unsigned char value) {
        p[at] = value;
        return p;
    };
    // A control block of 40 MiB of zeros after its fields: far more than it could be.
    Bytes bomb;
    {
        // Takes the plain control block, from the control offset up to the trailer, adds 40 MiB of
        // zeros and gzips it. It is then spliced into the gzip payload in place of that payload's
        // control block, keeping its control offset and the last 8 trailer bytes.
        DeltaPayload p = good;
        Bytes plainControl;
        Bytes encoded = EncodeDeltaPayload(p);
        const std::size_t k = controlAt(encoded);
        plainControl.assign(encoded.begin() + k, encoded.end() - 12);
        plainControl.resize(plainControl.size() + (40u << 20), 0);
        Bytes stored;
        ASSERT_TRUE(
            CompressSegment(InstructionSegments(SegmentCodec::kGzip), plainControl, stored));
        bomb.assign(gzip.begin(), gzip.begin() + controlAt(gzip));
        bomb.insert(bomb.end(), stored.begin(), stored.end());
        for (int shift = 24; shift >= 0; shift -= 8)
            bomb.push_back(static_cast<unsigned char>(controlAt(gzip) >> shift));
        bomb.insert(bomb.end(), gzip.end() - 8, gzip.end());
    }
    Bytes cutControl = gzip;
    // Removes the last 10 bytes of the gzip control stream, just before the trailer.
    cutControl.erase(cutControl.end() - 12 - 10, cutControl.end() - 12);
    // Stored bytes after the control block's stream, before the trailer.
    auto followedByGarbage = [](Bytes p) {
        // Three bytes that begin like another gzip stream, placed between the control stream and
        // the trailer.
        p.insert(p.end() - 12, {0x1F, 0x8B, 0x00});
        return p;
    };
    // Byte 10 set to 0x01 flags both compressed forms at once. In the offset cases the data
    // segment is non-sequential: going back is 10..30 then 0..5, and overlapping is 0..20 then
    // 19..24. Both are contrasted with the rising, gapped offsets accepted after the loop.
    const std::pair<const char*, Bytes> cases[] = {
        {"both compressed forms flagged", changed(gzip, 10, 0x01)},
        {"gzip control block damaged", changed(gzip, controlAt(gzip) + 12, 0xFF)},
        {"gzip control block cut", cutControl},
        {"lzma control block not lzma", changed(lzma, controlAt(lzma), 0xFF)},
        {"control block decoding to too much", bomb},
        {"gzip control block followed by garbage", followedByGarbage(gzip)},
        {"lzma control block followed by garbage", followedByGarbage(lzma)},
        {"lzma dictionary above 8 MiB", changed(lzma, namesEnd + 4, 0x02)},
        {"lzma data length other than source 0's", changed(lzma, namesEnd + 5, 0x01)},
        {"gzip offsets going back", Compressed(step({{0, 10, 20}, {0, 0, 5}}, false), kGzipForm)},
        {"lzma offsets overlapping", Compressed(step({{0, 0, 20}, {0, 19, 5}}, false), kLzmaForm)},
    };
    // Every damaged case is null while gzip and lzma themselves read, so each case fails for its
    // own fault.
    for (const auto& [what, payload] : cases) EXPECT_EQ(ReadPayload(payload), nullptr) << what;
    EXPECT_NE(ReadPayload(gzip), nullptr);
    EXPECT_NE(ReadPayload(lzma), nullptr);
    // Ascending offsets with gaps are fine: the gaps are decoded and dropped.
    EXPECT_NE(ReadPayload(Compressed(step({{0, 5, 20}, {1, 0, 9}, {0, 100, 5}}, false), kGzipForm)),
              nullptr);
}

// Stored bytes handed out in chunks of a fixed size, as a file region is read.
class StoredInChunks : public StoredBytes {
  public:
    // Keeps a reference to the bytes, which must outlive this object.
    StoredInChunks(const Bytes& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    // Hands out up to chunk_ bytes per call. Once all bytes are given, it still returns true with
    // a size of 0.
    bool Next(const unsigned char*& data, std::size_t& size) override {
        size = std::min(chunk_, bytes_.size() - at_);
        data = bytes_.data() + at_;
        at_ += size;
        return true;
    }

  private:
    const Bytes& bytes_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// A stream whose last bytes are one long match: the coder still holds output once every stored
// byte was handed to it, and must give it whatever the sizes of the chunks and of the requests.
TEST(SegmentDecoder, GivesTheLastOutputAfterTheLastStoredByte) {
    // 400000 bytes: 100000 random ones, then one byte repeated 300000 times.
    Bytes plain = test::RandomBytes(100000, 33);
    plain.insert(plain.end(), 300000, 'A');
    for (SegmentCodec codec : {SegmentCodec::kGzip, SegmentCodec::kLzma}) {
        Bytes stored;
        ASSERT_TRUE(CompressSegment(InstructionSegments(codec), plain, stored));
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{4096}, std::size_t{0x10000}, stored.size()}) {
            // The last request starts inside the final match, or does not.
            for (std::size_t request :
                 {std::size_t{1000}, std::size_t{0x20000}, plain.size() - 100}) {
                StoredInChunks input(stored, chunk);
                auto decoder = SegmentDecoder::Create(codec, input);
                Bytes out(plain.size());
                bool ok = true;
                for (std::size_t at = 0; ok && at < out.size(); at += request)
                    ok = decoder->Read(out.data() + at, std::min(request, out.size() - at));
                EXPECT_TRUE(ok) << chunk << " " << request;
                EXPECT_TRUE(out == plain) << chunk << " " << request;
                unsigned char more;
                EXPECT_FALSE(decoder->Read(&more, 1)) << "past the end";
                // Once all output is given, no stored input follows the stream.
                EXPECT_FALSE(decoder->InputFollows()) << chunk << " " << request;
            }
        }
    }
}

// The decoders on their own: exact reads, skips, and streams that end early or run long.
TEST(SegmentDecoder, DecodesWhatTheEncoderStored) {
    const Bytes plain = test::RandomBytes(300000, 31);
    for (SegmentCodec codec : {SegmentCodec::kGzip, SegmentCodec::kLzma}) {
        Bytes stored;
        ASSERT_TRUE(CompressSegment(InstructionSegments(codec), plain, stored));
        {
            StoredInMemory input(stored.data(), stored.size());
            auto decoder = SegmentDecoder::Create(codec, input);
            // 1000 bytes are read, 100000 skipped, and the remaining 300000 − 101000 = 199000
            // read.
            Bytes first(1000), last(plain.size() - 101000);
            ASSERT_TRUE(decoder->Read(first.data(), first.size()));
            ASSERT_TRUE(decoder->Skip(100000));
            ASSERT_TRUE(decoder->Read(last.data(), last.size()));
            EXPECT_EQ(first, Bytes(plain.begin(), plain.begin() + 1000));
            EXPECT_EQ(last, Bytes(plain.begin() + 101000, plain.end()));
            unsigned char more;
            EXPECT_FALSE(decoder->Read(&more, 1)) << "past the end";
        }
        Bytes whole;
        StoredInMemory all(stored.data(), stored.size());
        // ReadToEnd takes a limit: exactly plain.size() succeeds, and one byte less fails.
        EXPECT_TRUE(SegmentDecoder::Create(codec, all)->ReadToEnd(whole, plain.size()));
        EXPECT_EQ(whole, plain);
        StoredInMemory again(stored.data(), stored.size());
        EXPECT_FALSE(SegmentDecoder::Create(codec, again)->ReadToEnd(whole, plain.size() - 1))
            << "longer than the limit";
        // Half the stored bytes cannot yield all of the plain text, so the read fails.
        StoredInMemory cut(stored.data(), stored.size() / 2);
        Bytes out(plain.size());
        EXPECT_FALSE(SegmentDecoder::Create(codec, cut)->Read(out.data(), out.size()))
            << "stored bytes ending first";
    }
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// A source that counts the reads that reach it.
class CountingBytes : public MemoryBytes {
  public:
    using MemoryBytes::MemoryBytes;
    // Both read paths count, so a read served from the cache leaves reads unchanged.
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override {
        ++reads;
        return MemoryBytes::ReadAt(offset, out, length);
    }
    bool ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                  std::uint32_t& got) override {
        ++reads;
        return MemoryBytes::ReadSome(offset, out, length, got);
    }
    int reads = 0;
};

// Reads through the cache give the source's bytes whatever their order: backwards, across block
// edges, up to and past the end, larger than a block; and reads near each other cost one.
TEST(BlockCache, GivesTheSourcesBytesForAnyReads) {
    constexpr std::uint32_t kBlock = BlockCache::kBlockSize;
    // bytes spans five full blocks and 123 more, other one block and 7. Both share one cache, so
    // their blocks must not be confused.
    const Bytes bytes = test::RandomBytes(5 * kBlock + 123, 8);
    const Bytes other = test::RandomBytes(kBlock + 7, 9);
    CountingBytes source(bytes.data(), bytes.size()), second(other.data(), other.size());
    BlockCache cache;
    CachedBytes cached(source, cache), cachedOther(second, cache);
    struct Read {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // Reads across a block edge, backwards, inside the last partial block, one longer than a
    // block, of the very last byte, and one spanning three blocks.
    const Read reads[] = {{10, 20},
                          {kBlock - 5, 10},
                          {3, 4},
                          {4 * kBlock, 100},
                          {kBlock * 2 - 1, 2},
                          {5 * kBlock + 100, 23},
                          {0, kBlock + 1},
                          {kBlock + 1, kBlock},
                          {bytes.size() - 1, 1},
                          {2 * kBlock + 9, 3 * kBlock - 20}};
    for (const Read& read : reads) {
        Bytes got(read.length);
        ASSERT_TRUE(cached.ReadAt(read.offset, got.data(), read.length)) << read.offset;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + read.offset)) << read.offset;
        Bytes fromOther(5);
        // A read of the other source after each read checks that the shared cache keeps their
        // blocks apart.
        ASSERT_TRUE(cachedOther.ReadAt(kBlock + 2, fromOther.data(), 5));
        EXPECT_TRUE(std::equal(fromOther.begin(), fromOther.end(), other.begin() + kBlock + 2));
    }
    Bytes past(2);
    // A read that runs one byte past the end fails, and so does one that starts past it.
    EXPECT_FALSE(cached.ReadAt(bytes.size() - 1, past.data(), 2));
    EXPECT_FALSE(cached.ReadAt(bytes.size() + 5, past.data(), 1));
    // A thousand short reads within one block reach the source once.
    const int before = source.reads;
    for (int i = 0; i < 1000; ++i) {
        Bytes got(8);
        // (i*37) % (kBlock − 8) keeps every 8-byte read inside block 3. The limit is "at most one"
        // because that block may still be cached from the list's last read, which covered blocks 2
        // to 4.
        ASSERT_TRUE(cached.ReadAt(3 * kBlock + (i * 37) % (kBlock - 8), got.data(), 8));
    }
    EXPECT_LE(source.reads - before, 1);
}

}  // namespace
}  // namespace kestrane
