// Inputs and helpers for the whole-process benchmarks.
//   bench_inputs delta OLD NEW PAYLOAD      our delta payload for OLD -> NEW, under OLD's file name
//   bench_inputs wrap NAME PAYLOAD ARCHIVE  an archive of one step record with PAYLOAD, and a final
//   record bench_inputs edits SIZE_MIB EDITS OLD NEW   a random file and a copy with scattered
//   edits
//   bench_inputs product N KIB PERCENT DIR  a product of N files of about KIB KiB in DIR/old, the
//   same with PERCENT of them edited in DIR/new
//   bench_inputs moved SIZE_MIB EDITS MOVED_MIB OLD NEW   a random file and a copy with scattered
//   edits whose first MOVED_MIB MiB are moved to its end
//   bench_inputs aliases N ARCHIVE FILE    an archive of N final records naming FILE (written
//   too) by N spellings ("./", ".\\" prefixes): N targets that are one file
//   bench_inputs folder N CREATED DIR   an installation of N small files in one folder
//   (DIR/data) and DIR/update.kpa, which changes every one of them and creates CREATED more there
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/test_support.h"
#include "format/write/payload_writer.h"
#include "tools/delta_encoder.h"
#include "format/byte_order.h"
#include "format/read/payload_reader.h"

using namespace kestrane;

namespace {

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Delta(const std::string& oldPath, const std::string& newPath, const std::string& out) {
    Bytes from = test::ReadBytes(oldPath), to = test::ReadBytes(newPath);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    Bytes payload = EncodeDeltaPayload(EncodeDelta(BaseName(oldPath), from, to));
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    test::WriteBytes(out, payload);
    std::fprintf(stderr, "encoded %zu -> %zu bytes: payload %zu bytes in %.3f s\n", from.size(),
                 to.size(), payload.size(), seconds);
    return 0;
}

// Reads the few fields of a payload that the records around it repeat.
int Wrap(const std::string& name, const std::string& payloadPath, const std::string& out) {
    Bytes payload = test::ReadBytes(payloadPath);
    std::size_t trailer = payload.size() - 12;
    std::size_t control = ReadBigEndian(&payload[trailer], 4);
    Digest toDigest;
    std::copy(payload.begin() + control + 8, payload.begin() + control + 24, toDigest.begin());
    test::WriteBytes(out, EncodeArchive({{name, {0, 0x01D00000}, "1 --> 2", toDigest, payload},
                                         {name, {0, 0x01D00000}, "2", toDigest, {}}}));
    return 0;
}

int Edits(std::size_t mib, std::size_t edits, const std::string& oldPath,
          const std::string& newPath) {
    Bytes old = test::RandomBytes(mib << 20, 17);
    test::WriteBytes(oldPath, old);
    std::mt19937_64 random(18);
    for (std::size_t e = 0; e < edits; ++e) {
        std::size_t at = random() % (old.size() - 64);
        std::size_t n = 1 + random() % 32;
        for (std::size_t i = 0; i < n; ++i) old[at + i] = static_cast<unsigned char>(random());
    }
    test::WriteBytes(newPath, old);
    return 0;
}

int Moved(std::size_t mib, std::size_t edits, std::size_t movedMib, const std::string& oldPath,
          const std::string& newPath) {
    if (Edits(mib, edits, oldPath, newPath) != 0) return 1;
    Bytes edited = test::ReadBytes(newPath);
    std::rotate(edited.begin(), edited.begin() + (movedMib << 20), edited.end());
    test::WriteBytes(newPath, edited);
    return 0;
}

int Aliases(std::size_t count, const std::string& archivePath, const std::string& filePath) {
    Bytes content = test::RandomBytes(1000, 19);
    std::vector<ArchiveRecord> records;
    for (std::size_t i = 0; records.size() < count; ++i) {
        std::string name;
        for (std::size_t bits = i; bits > 0; bits >>= 1) name += (bits & 1) ? ".\\" : "./";
        records.push_back({name + BaseName(filePath), {0, 0x01D00000}, "1", Md5Of(content), {}});
    }
    test::WriteBytes(archivePath, EncodeArchive(records));
    test::WriteBytes(filePath, content);
    return 0;
}

// Many files in one folder: what makes a folder's names costly to look up.
int Folder(std::size_t files, std::size_t created, const std::string& dir) {
    std::filesystem::create_directories(dir + "/data");
    std::vector<test::TargetVersions> chains;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "data\\file" + std::to_string(i) + ".bin";
        Bytes from = test::RandomBytes(256, static_cast<unsigned>(i)), to = from;
        to[i % to.size()] ^= 0x5A;
        test::WriteBytes(dir + "/data/file" + std::to_string(i) + ".bin", from);
        chains.push_back({name, {from, to}});
    }
    std::vector<ArchiveRecord> records = test::ChainRecords(chains);
    for (std::size_t i = 0; i < created; ++i) {
        const std::string name = "data\\new" + std::to_string(i) + ".bin";
        records.push_back(test::CreationRecord(
            name, test::RandomBytes(256, static_cast<unsigned>(files + i)), "0 --> 1"));
    }
    test::WriteBytes(dir + "/update.kpa", EncodeArchive(records));
    return 0;
}

}  // namespace

int Product(std::size_t files, std::size_t kib, std::size_t percent, const std::string& dir) {
    std::filesystem::create_directories(dir + "/old/data");
    std::filesystem::create_directories(dir + "/new/data");
    std::mt19937_64 random(21);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "data/file" + std::to_string(i) + ".bin";
        Bytes content = test::RandomBytes((kib << 10) + random() % 4096, static_cast<unsigned>(i));
        test::WriteBytes(dir + "/old/" + name, content);
        if (random() % 100 < percent) {
            for (int e = 0; e < 8; ++e) content[random() % content.size()] ^= 0x5A;
        }
        test::WriteBytes(dir + "/new/" + name, content);
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "delta" && argc == 5) return Delta(argv[2], argv[3], argv[4]);
    if (mode == "wrap" && argc == 5) return Wrap(argv[2], argv[3], argv[4]);
    if (mode == "edits" && argc == 6)
        return Edits(std::stoul(argv[2]), std::stoul(argv[3]), argv[4], argv[5]);
    if (mode == "moved" && argc == 7) {
        return Moved(std::stoul(argv[2]), std::stoul(argv[3]), std::stoul(argv[4]), argv[5],
                     argv[6]);
    }
    if (mode == "aliases" && argc == 5) return Aliases(std::stoul(argv[2]), argv[3], argv[4]);
    if (mode == "folder" && argc == 5)
        return Folder(std::stoul(argv[2]), std::stoul(argv[3]), argv[4]);
    if (mode == "product" && argc == 6)
        return Product(std::stoul(argv[2]), std::stoul(argv[3]), std::stoul(argv[4]), argv[5]);
    std::fprintf(stderr,
                 "usage: bench_inputs delta OLD NEW PAYLOAD | wrap NAME PAYLOAD ARCHIVE | edits "
                 "MIB N OLD NEW | moved MIB N MOVED_MIB OLD NEW | aliases N ARCHIVE FILE | product "
                 "N KIB PERCENT DIR | folder N CREATED DIR\n");
    return 2;
}
