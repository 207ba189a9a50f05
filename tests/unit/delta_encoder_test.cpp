/*
 * Checks EncodeDelta by replaying its payloads in two ways. Apply rebuilds the new version in
 * memory from the instructions, and ExpectXdeltaReproduces runs the external xdelta tool on the
 * encoded bytes, so a payload must be both correct and readable by that tool. Cases derives a
 * fixed set of edits from one 20000-byte random base. The later cases bound the encoded size for
 * small edits and for long repetitive inputs, and round-trip seeded random edits.
 */
#include "tools/delta_encoder.h"
#include "format/write/payload_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/support/test_support.h"

namespace kestrane {
namespace {

// Applies a payload's instructions in memory, as the updater does from files.
Bytes Apply(const DeltaPayload& payload, const Bytes& from) {
    Bytes out;
    // Source 0 is the payload's data segment, read front to back. cursor is where the next such
    // instruction starts in it.
    std::size_t cursor = 0;
    for (const DeltaInstruction& in : payload.instructions) {
        if (in.sourceIndex == 0) {
            EXPECT_LE(cursor + in.length, payload.data.size());
            out.insert(out.end(), payload.data.begin() + cursor,
                       payload.data.begin() + cursor + in.length);
            cursor += in.length;
        } else {
            // Any other source must be 1, the old version, copied from the instruction's own
            // offset.
            EXPECT_EQ(in.sourceIndex, 1u);
            // The sum is taken in size_t, not in the type of the offset field.
            EXPECT_LE(std::size_t{in.offset} + in.length, from.size());
            out.insert(out.end(), from.begin() + in.offset, from.begin() + in.offset + in.length);
        }
    }
    EXPECT_EQ(cursor, payload.data.size()) << "the data segment is used up exactly";
    return out;
}

// The xdelta 1.1 tool applies our payload to the old version and must produce the new one.
void ExpectXdeltaReproduces(const Bytes& payload, const Bytes& from, const Bytes& to) {
    test::TempDir dir;
    test::WriteBytes(dir / "payload", payload);
    test::WriteBytes(dir / "from", from);
    // Needs the xdelta program on the search path. Its error output is thrown away, so only the
    // exit status and the produced file are judged.
    std::string command = "xdelta patch " + (dir / "payload") + " " + (dir / "from") + " " +
                          (dir / "out") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "xdelta refused the payload";
    EXPECT_EQ(test::ReadBytes(dir / "out"), to) << "xdelta produced another file";
}

struct EditCase {
    const char* what;
    Bytes from;
    Bytes to;
};

std::vector<EditCase> Cases() {
    Bytes base = test::RandomBytes(20000, 1);
    // Each edited case starts from its own copy of base, so one change never leaks into another
    // case.
    auto edited = [&](auto change) {
        Bytes b = base;
        change(b);
        return b;
    };
    Bytes text;
    // Line numbers repeat every 37 lines, so the text is 37 distinct lines cycling about 54 times,
    // and most of its seeds occur many times.
    for (int i = 0; i < 2000; ++i) {
        std::string line = "line " + std::to_string(i % 37) + " of a repetitive text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {
        {"both empty", {}, {}},
        {"old empty", {}, base},
        {"new empty", base, {}},
        {"identical", base, base},
        {"one byte changed", base, edited([](Bytes& b) { b[777] ^= 1; })},
        {"bytes inserted", base, edited([](Bytes& b) { b.insert(b.begin() + 5000, 100, 'x'); })},
        {"bytes removed", base, edited([](Bytes& b) { b.erase(b.begin() + 3, b.begin() + 3003); })},
        {"shifted by one", base, edited([](Bytes& b) { b.insert(b.begin(), 'q'); })},
        {"blocks swapped", base, edited([](Bytes& b) {
             // The rotation moves bytes 9000..15000 in front of 1000..9000: the same content in
             // another order.
             std::rotate(b.begin() + 1000, b.begin() + 9000, b.begin() + 15000);
         })},
        {"unrelated", base, test::RandomBytes(15000, 2)},
        {"tiny", test::ToBytes("abc"), test::ToBytes("abd")},
        {"repetitive text", text, edited([&](Bytes& b) {
             // This case ignores base. It starts from text and copies its first 500 bytes in at
             // offset 4000.
             b = text;
             b.insert(b.begin() + 4000, text.begin(), text.begin() + 500);
         })},
    };
}

TEST(EncodeDelta, RebuildsTheNewVersionAndXdeltaAgrees) {
    for (const EditCase& c : Cases()) {
        DeltaPayload payload = EncodeDelta("file.bin", c.from, c.to);
        EXPECT_EQ(Apply(payload, c.from), c.to) << c.what;
        EXPECT_EQ(payload.toDigest, Md5Of(c.to)) << c.what;
        EXPECT_EQ(payload.toLength, c.to.size()) << c.what;
        EXPECT_EQ(payload.sources[1].digest, Md5Of(c.from)) << c.what;
        EXPECT_EQ(payload.sources[0].length, payload.data.size()) << c.what;
        ExpectXdeltaReproduces(EncodeDeltaPayload(payload), c.from, c.to);
    }
}

TEST(EncodeDelta, SmallEditsCostLittle) {
    for (const EditCase& c : Cases()) {
        std::string what = c.what;
        // Only the edits that leave nearly all old bytes reusable are held to the size limit.
        if (what != "one byte changed" && what != "shifted by one" && what != "bytes removed" &&
            what != "identical" && what != "blocks swapped") {
            continue;
        }
        Bytes payload = EncodeDeltaPayload(EncodeDelta("file.bin", c.from, c.to));
        // Header, names, sources and a handful of instructions: matches are found at any alignment.
        EXPECT_LT(payload.size(), 200u) << what;
    }
}

// Runs and short periods are matched as long copies from where the repetition starts, however
// many equal seeds they hold.
TEST(EncodeDelta, RepetitiveDataCostsLittle) {
    // Each input is 20 MiB. records repeats a 10-byte string, and period3 cycles the values 0, 1,
    // 2.
    const std::size_t size = 20u << 20;
    Bytes records(size);
    for (std::size_t i = 0; i < size; ++i)
        records[i] = static_cast<unsigned char>("record-17;"[i % 10]);
    Bytes period3(size);
    for (std::size_t i = 0; i < size; ++i) period3[i] = static_cast<unsigned char>(i % 3);
    struct Case {
        const char* what;
        Bytes from;
    };
    const Case cases[] = {
        {"zeros", Bytes(size, 0)},
        {"0xFF fill", Bytes(size, 0xFF)},
        {"repeated records", records},
        {"period of three", period3},
    };
    for (const Case& c : cases) {
        Bytes to = c.from;
        // One flipped byte at a third of the way, and the first 1000 bytes inserted at the middle:
        // two small edits inside one long repetition.
        to[size / 3] ^= 0x5A;
        to.insert(to.begin() + size / 2, c.from.begin(), c.from.begin() + 1000);
        DeltaPayload payload = EncodeDelta("fill.bin", c.from, to);
        EXPECT_LT(EncodeDeltaPayload(payload).size(), 1000u) << c.what;
        EXPECT_EQ(Apply(payload, c.from), to) << c.what;
    }
}

TEST(EncodeDelta, RandomEditsRoundTrip) {
    std::mt19937 random(5);
    for (int round = 0; round < 30; ++round) {
        Bytes from = test::RandomBytes(1000 + random() % 50000, round);
        Bytes to = from;
        // The edit count is drawn once, as the loop starts. The empty check keeps random() %
        // to.size() from dividing by zero after erases.
        for (int e = 0, edits = 1 + random() % 20; e < edits && !to.empty(); ++e) {
            std::size_t at = random() % to.size();
            switch (random() % 3) {
                case 0:
                    to[at] = static_cast<unsigned char>(random());
                    break;
                case 1:
                    to.insert(to.begin() + at, random() % 64, static_cast<unsigned char>(random()));
                    break;
                default:
                    // Erases up to 63 bytes, clipped to the end of the buffer.
                    to.erase(to.begin() + at, to.begin() + std::min(to.size(), at + random() % 64));
                    break;
            }
        }
        DeltaPayload payload = EncodeDelta("r.bin", from, to);
        ASSERT_EQ(Apply(payload, from), to) << "round " << round;
        // Only rounds 0, 10 and 20 run the external tool, which costs a process and temporary
        // files each time.
        if (round % 10 == 0) ExpectXdeltaReproduces(EncodeDeltaPayload(payload), from, to);
    }
}

}  // namespace
}  // namespace kestrane
