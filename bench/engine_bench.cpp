// In-process benchmarks, each beside the peer it is judged against in the same run.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include "platform/win32.h"
#include "format/write/payload_writer.h"
#include "tests/support/test_support.h"
#include "digest/file_io.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "digest/md5_lanes_kernels.h"
#include "format/read/archive_reader.h"

namespace kestrane {
namespace {

// One MiB is a multiple of 64, so the lane kernel takes exactly kMd5Input / 64 = 16,384 whole
// blocks per stream, with no tail to finish.
constexpr std::size_t kMd5Input = 1 << 20;

// Each iteration hashes the same buffer with a fresh context, so the time covers init, update and
// final; BM_OpenSslMd5Update runs the same input with seed 1 as its peer.
void BM_Md5Update(benchmark::State& state) {
    Bytes input = test::RandomBytes(kMd5Input, 1);
    for (auto _ : state) {
        Md5Context context;
        Md5Init(&context);
        Md5Update(&context, input.data(), static_cast<std::uint32_t>(input.size()));
        unsigned char digest[kDigestSize];
        Md5Final(digest, &context);
        // Keeps the digest live, so the hashing cannot be optimized away.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Md5Update);

// A lane kernel (argument: 8 for AVX2, 16 for AVX-512): as many 1 MiB streams as it has lanes,
// hashed on one core.
void BM_Md5Lanes(benchmark::State& state) {
    const unsigned width = static_cast<unsigned>(state.range(0));
    // An unsupported width is reported as an error instead of running instructions the processor
    // lacks.
    if ((width == 8 && !ProcessorHasAvx2()) || (width == 16 && !ProcessorHasAvx512())) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    std::vector<Bytes> inputs;
    for (unsigned lane = 0; lane < width; ++lane)
        inputs.push_back(test::RandomBytes(kMd5Input, static_cast<int>(2 + lane)));
    for (auto _ : state) {
        std::vector<Md5Context> contexts(width);
        // Sized 16, the widest width registered below.
        Md5Context* lanes[16];
        const unsigned char* data[16];
        for (unsigned lane = 0; lane < width; ++lane) {
            Md5Init(&contexts[lane]);
            lanes[lane] = &contexts[lane];
            data[lane] = inputs[lane].data();
        }
        // All lanes advance together in one call, 16,384 blocks each.
        Md5UpdateLanes(width, lanes, data, kMd5Input / 64);
        for (Md5Context& context : contexts) {
            unsigned char digest[kDigestSize];
            Md5Final(digest, &context);
            benchmark::DoNotOptimize(digest);
        }
    }
    // Counts every lane: width 8 gives 8 MiB per iteration, so the rate compares directly with the
    // one-stream BM_Md5Update.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * width * kMd5Input));
    state.SetLabel(std::to_string(width) + " lanes");
}
BENCHMARK(BM_Md5Lanes)->Arg(8)->Arg(16);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_OpenSslMd5Update(benchmark::State& state) {
    Bytes input = test::RandomBytes(kMd5Input, 1);
    for (auto _ : state) {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, input.data(), input.size());
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_OpenSslMd5Update);
#pragma GCC diagnostic pop

// An archive with one payload of 100,000 instructions.
class LargeArchive {
  public:
    LargeArchive() {
        Bytes from = test::RandomBytes(1 << 20, 2);
        std::vector<DeltaInstruction> instructions;
        Bytes data;
        std::uint32_t produced = 0;
        // Even entries read 40 bytes of `from` at a spread offset; odd entries are each matched by
        // three bytes appended to data. produced sums the lengths: 50,000 × 40 + 50,000 × 3 =
        // 2,150,000.
        for (std::uint32_t i = 0; i < 100000; ++i) {
            if (i % 2 == 0) {
                // The offset stays below 2^20 - 64, so the 40 bytes end inside the 1 MiB source;
                // for i = 2 the offset is 15,838.
                instructions.push_back({1, (i * 7919u) % ((1u << 20) - 64), 40});
                produced += 40;
            } else {
                instructions.push_back({0, 0, 3});
                for (unsigned char b : {1, 2, 3}) data.push_back(b);
                produced += 3;
            }
        }
        Bytes payload =
            EncodeDeltaPayload(MakeStepPayload("big.bin", data, from, {}, produced, instructions));
        // Two records: a step "1 --> 2" carrying the payload, and a final "2" with none.
        archive_ =
            EncodeArchive({{"big.bin", {}, "1 --> 2", {}, payload}, {"big.bin", {}, "2", {}, {}}});
        test::WriteBytes(dir_ / "big.kpa", archive_);
    }
    std::string path() const { return dir_ / "big.kpa"; }
    std::size_t size() const { return archive_.size(); }

  private:
    test::TempDir dir_;
    Bytes archive_;
};

// The archive is built once, outside the timed loop; each iteration opens, loads and closes the
// file.
void BM_LoadArchive100kInstructions(benchmark::State& state) {
    LargeArchive large;
    for (auto _ : state) {
        HANDLE file = OpenForReading(large.path().c_str());
        auto archive = LoadPatchArchive(file, 0);
        // Expects exactly the two records written; a refused archive is flagged so its time is not
        // taken as a result.
        if (archive->damaged || archive->records->count != 2)
            state.SkipWithError("archive refused");
        CloseHandle(file);
        benchmark::DoNotOptimize(archive);
    }
    // Rated in archive bytes, like BM_ReadArchiveBytes, so the two rates compare.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large.size()));
}
BENCHMARK(BM_LoadArchive100kInstructions)->Unit(benchmark::kMillisecond);

// The peer: reading the same bytes into memory.
void BM_ReadArchiveBytes(benchmark::State& state) {
    LargeArchive large;
    // Allocated once, so only the open, read and close are timed.
    Bytes buffer(large.size());
    for (auto _ : state) {
        HANDLE file = OpenForReading(large.path().c_str());
        ReadExact(file, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        CloseHandle(file);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large.size()));
}
BENCHMARK(BM_ReadArchiveBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
