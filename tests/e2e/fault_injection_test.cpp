// A failure or a crash at any single file-system call of an update leaves every target holding one
// of its known versions, and a later clean run completes the update.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/e2e/installation.h"

namespace kestrane::test {
namespace {

struct Product {
    std::vector<TargetVersions> targets;
    Bytes archive;
};

// Two targets taking three steps in all: written by the test's own writer (plain), or by patchbuild
// in one of its forms.
Product MakeProduct(const std::string& form = "plain") {
    Bytes a1 = RandomBytes(300000, 1), a2 = a1, a3 = a1;
    a2[1000] ^= 1;
    a3.erase(a3.begin() + 150000, a3.begin() + 150100);
    Bytes b1 = RandomBytes(2000, 2), b2 = b1;
    b2.insert(b2.begin() + 10, 50, 'x');
    Product p;
    p.targets = {{"a.bin", {a1, a2, a3}}, {"sub\\b.bin", {b1, b2}}};
    if (form == "plain") {
        p.archive = EncodeArchive(ChainRecords(p.targets));
        return p;
    }
    TempDir releases;
    const std::vector<std::vector<Bytes>> contents = {{a1, b1}, {a2, b2}, {a3, b2}};
    for (std::size_t v = 0; v < contents.size(); ++v) {
        const std::string folder = releases / ("v" + std::to_string(v + 1));
        std::filesystem::create_directories(folder + "/sub");
        WriteBytes(folder + "/a.bin", contents[v][0]);
        WriteBytes(folder + "/sub/b.bin", contents[v][1]);
    }
    ProcessResult built =
        RunProgram(BuiltProgram("patchbuild"),
                   {"--compress=" + form, "-o", "p.kpa", "v1", "v2", "v3"}, releases.path());
    EXPECT_EQ(built.exitCode, 0) << built.err;
    p.archive = ReadBytes(releases / "p.kpa");
    return p;
}

void Install(Installation& inst, const Product& p) {
    for (const TargetVersions& t : p.targets) inst.Put(t.name, t.versions.front());
    inst.AttachArchive(p.archive);
}

void ExpectKnownVersions(const Installation& inst, const Product& p, const std::string& when) {
    for (const TargetVersions& t : p.targets) {
        ASSERT_TRUE(inst.Has(t.name)) << t.name << " missing " << when;
        std::set<Digest> known;
        for (const Bytes& v : t.versions) known.insert(Md5Of(v));
        EXPECT_EQ(known.count(Md5Of(inst.Get(t.name))), 1u) << t.name << " damaged " << when;
    }
}

void ExpectFinal(const Installation& inst, const Product& p, const std::string& when) {
    for (const TargetVersions& t : p.targets)
        EXPECT_EQ(inst.Get(t.name), t.versions.back()) << t.name << " " << when;
    EXPECT_FALSE(inst.Has("_a_._b_")) << when;
}

// The number of file calls of a clean run of the product.
int CallsOfACleanRun(const Product& product) {
    int calls = 0;
    Installation inst;
    Install(inst, product);
    TempDir counter;
    ProcessResult clean = inst.Run({}, {{"KESTRANE_IO_COUNT_FILE", counter / "n"}});
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    ExpectFinal(inst, product, "after a clean run");
    std::ifstream(counter / "n") >> calls;
    return calls;
}

// A failed read or write is said to be one in every payload form: never "the new content does
// not match its version", which is what damaged data is; and it leaves known versions that a
// later run completes.
TEST(FaultInjection, EveryFormGivesTheReasonOfAFailedCall) {
    const std::string outputDiffers = Utf8(u8"更新後の内容が予定の版と一致しません");
    const std::string failedCall = Utf8(u8"読み書きに失敗しました");
    for (const char* form : {"none", "gzip", "lzma", "approx"}) {
        const Product product = MakeProduct(form);
        const int calls = CallsOfACleanRun(product);
        ASSERT_GT(calls, 10) << form;
        int reported = 0;
        for (int k = 1; k <= calls; ++k) {
            const std::string when =
                std::string(form) + " form, failing at call " + std::to_string(k);
            Installation inst;
            Install(inst, product);
            ProcessResult broken = inst.Run({}, {{"KESTRANE_FAULT", "fail:" + std::to_string(k)}});
            EXPECT_EQ(broken.out.find(outputDiffers), std::string::npos) << when << broken.out;
            if (broken.out.find(failedCall) != std::string::npos) ++reported;
            ExpectKnownVersions(inst, product, when);
            ProcessResult again = inst.Run();
            EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.out;
        }
        EXPECT_GT(reported, 0) << form;
    }
}

TEST(FaultInjection, EveryFailureAndCrashPointLeavesKnownVersions) {
    const Product product = MakeProduct();
    const int calls = CallsOfACleanRun(product);
    ASSERT_GT(calls, 10);
    int covered = 0;
    for (const char* mode : {"fail", "exit"}) {
        for (int k = 1; k <= calls; ++k) {
            const std::string when = std::string("with ") + mode + " at call " + std::to_string(k);
            Installation inst;
            Install(inst, product);
            ProcessResult broken =
                inst.Run({}, {{"KESTRANE_FAULT", std::string(mode) + ":" + std::to_string(k)}});
            if (std::string(mode) == "exit") {
                EXPECT_EQ(broken.exitCode, 99) << when;
            }
            if (std::string(mode) == "fail" && broken.exitCode == 0) {
                // A failure the updater could absorb must still have reached the final versions.
                ExpectFinal(inst, product, when);
            }
            ExpectKnownVersions(inst, product, when);
            if (broken.out.find("\xE6\x88\x90\xE5\x8A\x9F") != std::string::npos &&
                broken.exitCode == 0) {
                EXPECT_EQ(broken.err.find("\xE5\xA4\xB1\xE6\x95\x97"), std::string::npos) << when;
            }
            ProcessResult again = inst.Run();
            EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.out;
            ExpectFinal(inst, product, "after recovering " + when);
            ++covered;
        }
    }
    std::printf("fault points covered: %d (%d calls in a clean run, failed and crashed at each)\n",
                covered, calls);
}

}  // namespace
}  // namespace kestrane::test
