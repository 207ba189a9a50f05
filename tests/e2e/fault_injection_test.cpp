// A failure or a crash at any single file-system call of an update leaves every target holding one
// of its known versions, and a later clean run completes the update.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/e2e/installation.h"

namespace kestrane::test {
namespace {

struct Product {
    std::vector<TargetVersions> targets;
    Bytes archive;
};

// Two targets taking three steps in all.
Product MakeProduct() {
    Bytes a1 = RandomBytes(300000, 1), a2 = a1, a3 = a1;
    a2[1000] ^= 1;
    a3.erase(a3.begin() + 150000, a3.begin() + 150100);
    Bytes b1 = RandomBytes(2000, 2), b2 = b1;
    b2.insert(b2.begin() + 10, 50, 'x');
    Product p;
    p.targets = {{"a.bin", {a1, a2, a3}}, {"sub\\b.bin", {b1, b2}}};
    p.archive = EncodeArchive(ChainRecords(p.targets));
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

TEST(FaultInjection, EveryFailureAndCrashPointLeavesKnownVersions) {
    const Product product = MakeProduct();
    int calls = 0;
    {
        Installation inst;
        Install(inst, product);
        TempDir counter;
        ProcessResult clean = inst.Run({}, {{"KESTRANE_IO_COUNT_FILE", counter / "n"}});
        ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
        ExpectFinal(inst, product, "after a clean run");
        std::ifstream(counter / "n") >> calls;
        ASSERT_GT(calls, 10);
    }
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
