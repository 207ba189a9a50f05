/*
 * Checks the MD5 code against the RFC 1321 vectors and OpenSSL, then the pieces built on it:
 * whole-file digests, the multi-lane kernels and the background hasher. Digests are compared as
 * lowercase hex text from Hex, so a failure prints readable digests. DigestsInLanes mixes the lane
 * kernel Md5UpdateLanes with scalar Md5Update and Md5Final, refilling each lane from a queue of
 * streams. Its results must match Md5Of for every kernel width the processor offers.
 */
#include "digest/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/test_support.h"
#include "digest/background_md5.h"
#include "digest/file_digest.h"
#include "digest/md5_lanes.h"
#include "digest/md5_lanes_kernels.h"

namespace kestrane {
namespace {

// Writes each of the kDigestSize bytes as two hex digits, high nibble first; a byte 0xd4 gives
// "d4".
std::string Hex(const unsigned char* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < kDigestSize; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Hashes the message's bytes with Md5Of, so the result compares directly with the hex strings in
// kRfcVectors.
std::string DigestOf(const std::string& message) {
    return Hex(Md5Of(test::ToBytes(message)).data());
}

// The test suite of RFC 1321: messages and their digests.
const std::pair<const char*, const char*> kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesTheReferenceVectors) {
    for (const auto& [message, digest] : kRfcVectors)
        EXPECT_EQ(DigestOf(message), digest) << message;
}

TEST(Md5, AnySplitOfTheInputGivesTheSameDigestAsOpenSsl) {
    // Lengths around the padding boundaries (55, 56, 63 and 64 modulo 64) and several blocks.
    for (std::size_t length :
         {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u, 4099u}) {
        // Seeding with the length makes each message reproducible from run to run.
        Bytes message = test::RandomBytes(length, static_cast<unsigned>(length));
        unsigned char expected[EVP_MAX_MD_SIZE];
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected, nullptr, EVP_md5(), nullptr),
                  1);
        // A piece of 0 feeds the whole message in one call; the other sizes cut it at and around
        // block and padding boundaries.
        for (std::size_t piece : {0u, 1u, 55u, 56u, 63u, 64u, 65u}) {
            Md5Context context;
            Md5Init(&context);
            std::size_t fed = 0;
            while (fed < length) {
                // The last piece is cut short to what remains; length 119 with piece 64 feeds 64
                // then 55. A length of 0 never enters the loop, so only Init and Final run.
                std::size_t n = std::min(piece == 0 ? length : piece, length - fed);
                Md5Update(&context, message.data() + fed, static_cast<std::uint32_t>(n));
                // An empty update between pieces must leave the running state unchanged.
                Md5Update(&context, message.data(), 0);
                fed += n;
            }
            unsigned char digest[kDigestSize];
            Md5Final(digest, &context);
            EXPECT_EQ(Hex(digest), Hex(expected)) << "length " << length << " piece " << piece;
        }
    }
}

TEST(Md5, FinalClearsTheContext) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, "abc", 3);
    unsigned char digest[kDigestSize];
    Md5Final(digest, &context);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&context);
    // Every byte of the context must read zero after Final, not just the buffered data.
    for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5, DigestEqualComparesAllSixteenBytes) {
    unsigned char a[kDigestSize], b[kDigestSize];
    std::memset(a, 7, sizeof a);
    std::memcpy(b, a, sizeof b);
    EXPECT_EQ(DigestEqual(a, b), 1);
    // Flipping the last byte and then the high bit of the first shows that both ends of the digest
    // take part in the comparison.
    b[15] ^= 1;
    EXPECT_EQ(DigestEqual(a, b), 0);
    b[15] ^= 1;
    b[0] ^= 0x80;
    EXPECT_EQ(DigestEqual(a, b), 0);
}

TEST(FileDigest, DigestsWholeFilesAcrossBufferBoundaries) {
    test::TempDir dir;
    // Sizes straddle kCopyBufferSize so reads end just before, exactly at and just after a buffer
    // boundary; size 0 gives the empty-message digest.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{kCopyBufferSize - 1}, std::size_t{kCopyBufferSize},
          std::size_t{kCopyBufferSize + 1}, std::size_t{3 * kCopyBufferSize + 17}}) {
        Bytes content = test::RandomBytes(size, 99);
        test::WriteBytes(dir / "f.bin", content);
        unsigned char digest[kDigestSize];
        ASSERT_EQ(FileDigest((dir / "f.bin").c_str(), digest), 1);
        EXPECT_EQ(Hex(digest), Hex(Md5Of(content).data())) << size;
    }
}

TEST(FileDigest, MissingFileLeavesTheDigestAlone) {
    test::TempDir dir;
    unsigned char digest[kDigestSize];
    // Filling the buffer with 0xAB makes any write by a failing FileDigest visible.
    std::memset(digest, 0xAB, sizeof digest);
    EXPECT_EQ(FileDigest((dir / "absent.bin").c_str(), digest), 0);
    for (unsigned char byte : digest) EXPECT_EQ(byte, 0xAB);
    // A folder cannot be digested either.
    EXPECT_EQ(FileDigest(dir.path().c_str(), digest), 0);
}

// Hashes the streams as the first pass does: each lane takes the next stream when its own ends,
// whole blocks go through the lane kernel (a few at a time, so lanes end at different moments),
// and each stream's tail through the scalar code.
std::vector<Digest> DigestsInLanes(unsigned width, const std::vector<Bytes>& streams) {
    std::vector<Digest> digests(streams.size());
    std::vector<Md5Context> contexts(width);
    // SIZE_MAX in stream marks an idle lane; done counts the bytes of its stream already hashed.
    std::vector<std::size_t> stream(width, SIZE_MAX), done(width, 0);
    std::size_t nextStream = 0;
    for (;;) {
        // Sixteen slots cover the widest kernel; a null entry tells Md5UpdateLanes to skip that
        // lane.
        Md5Context* busy[16] = {};
        const unsigned char* data[16] = {};
        std::size_t step = 7;  // blocks per call: small, so that lanes end apart
        for (unsigned lane = 0; lane < width; ++lane) {
            // A lane whose stream has less than a block left finishes it and takes the next.
            while (stream[lane] == SIZE_MAX || streams[stream[lane]].size() - done[lane] < 64) {
                if (stream[lane] != SIZE_MAX) {
                    const Bytes& s = streams[stream[lane]];
                    Md5Update(&contexts[lane], s.data() + done[lane],
                              static_cast<std::uint32_t>(s.size() - done[lane]));
                    Md5Final(digests[stream[lane]].data(), &contexts[lane]);
                    stream[lane] = SIZE_MAX;
                }
                // Once the queue is empty the lane stays idle and is skipped below.
                if (nextStream == streams.size()) break;
                stream[lane] = nextStream++;
                done[lane] = 0;
                Md5Init(&contexts[lane]);
            }
            if (stream[lane] == SIZE_MAX) continue;
            busy[lane] = &contexts[lane];
            data[lane] = streams[stream[lane]].data() + done[lane];
            // The step shrinks to the fewest whole blocks left in any busy lane, so no lane reads
            // past its stream: a lane with 200 bytes left allows 3 blocks, making step min(7, 3) =
            // 3. The loop above leaves at least 64 bytes in every busy lane, so step is at least
            // 1.
            step = std::min(step, (streams[stream[lane]].size() - done[lane]) / 64);
        }
        bool any = false;
        for (unsigned lane = 0; lane < width; ++lane) any = any || busy[lane] != nullptr;
        // Reached only when every stream has been taken and finished.
        if (!any) return digests;
        Md5UpdateLanes(width, busy, data, step);
        for (unsigned lane = 0; lane < width; ++lane) {
            // Each busy lane moved step blocks of 64 bytes, so step 3 advances done by 192.
            if (busy[lane] != nullptr) done[lane] += step * 64;
        }
    }
}

TEST(Md5Lanes, EveryKernelGivesTheScalarDigests) {
    std::vector<Bytes> streams;
    // The repeated 0, 56 and 65 and the stream of over a megabyte make lanes pick up new streams
    // at many different moments.
    const std::size_t lengths[] = {0,      1,
                                   55,     56,
                                   63,     64,
                                   65,     119,
                                   120,    127,
                                   128,    129,
                                   448,    511,
                                   4096,   5000,
                                   777,    (1u << 20) + 7,
                                   3,      64 * 40 + 13,
                                   100000, 56,
                                   0,      65};
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        streams.push_back(test::RandomBytes(lengths[i], static_cast<int>(40 + i)));
    for (const auto& [message, expected] : kRfcVectors) streams.push_back(test::ToBytes(message));

    // Width 1 is always tested; 8 and 16 only where the processor has AVX2 or AVX-512.
    std::vector<unsigned> widths = {1};
    if (ProcessorHasAvx2()) widths.push_back(8);
    if (ProcessorHasAvx512()) widths.push_back(16);
    std::printf("lane kernels here: %zu (widest %u)\n", widths.size(), Md5LaneWidth());
    std::vector<const unsigned char*> data;
    std::vector<std::size_t> sizes;
    for (const Bytes& stream : streams) {
        data.push_back(stream.data());
        sizes.push_back(stream.size());
    }
    for (unsigned width : widths) {
        // As the first pass hashes files, and as patchbuild hashes buffers in memory.
        std::vector<Digest> inMemory(streams.size());
        Md5OfEach(width, data.data(), sizes.data(), streams.size(), inMemory.data());
        for (std::size_t i = 0; i < streams.size(); ++i)
            EXPECT_EQ(inMemory[i], Md5Of(streams[i])) << "width " << width << " buffer " << i;
        const std::vector<Digest> digests = DigestsInLanes(width, streams);
        // Only the random streams are checked against Md5Of here; the RFC messages that follow
        // them are checked against their published digests.
        for (std::size_t i = 0; i < std::size(lengths); ++i)
            EXPECT_EQ(digests[i], Md5Of(streams[i]))
                << "width " << width << " length " << lengths[i];
        for (std::size_t i = 0; i < std::size(kRfcVectors); ++i) {
            // The RFC messages were appended after the random streams, so message i sits at index
            // std::size(lengths) + i.
            EXPECT_EQ(Hex(digests[std::size(lengths) + i].data()), kRfcVectors[i].second)
                << "width " << width << " \"" << kRfcVectors[i].first << "\"";
        }
    }
}

// The digest computed aside over pieces handed over in order, some waited for and some not, is the
// digest of their concatenation.
TEST(BackgroundMd5, GivesTheDigestOfWhatWasHandedOver) {
    const Bytes whole = test::RandomBytes(3 * 131072 + 999, 77);
    // The cuts make seven pieces of 1, 63, 131008, 1, 131071, 37856 and 93215 bytes, crossing the
    // 131072-byte marks from both sides.
    const std::size_t cuts[] = {0, 1, 64, 131072, 131073, 262144, 300000, whole.size()};
    BackgroundMd5 hasher;
    std::uint64_t ticket = 0;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ticket = hasher.Submit(whole.data() + cuts[i],
                               static_cast<std::uint32_t>(cuts[i + 1] - cuts[i]));
        // The first, fourth and seventh pieces are waited for; the rest are still pending when
        // later ones are submitted.
        if (i % 3 == 0) hasher.Wait(ticket);
    }
    // The test expects the seventh Submit to return ticket 7.
    EXPECT_EQ(ticket, std::size(cuts) - 1);
    Digest digest;
    hasher.Finish(digest.data());
    EXPECT_EQ(digest, Md5Of(whole));
}

}  // namespace
}  // namespace kestrane
