#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"
#include "tools/build_progress.h"
#include "tools/step_encoder.h"
#include "tools/version_tree.h"

namespace kestrane {
using namespace test;
namespace {

TEST(BuildProgress, LinesAreCutToTheTerminalsColumns) {
    struct Case {
        const char8_t* text;
        std::size_t columns;
        const char8_t* shown;
    };
    const Case cases[] = {
        {u8"short", 79, u8"short"},
        {u8"abcdef", 4, u8"abcd"},
        // A wide character takes two columns: one that would end in the last column's half goes.
        {u8"ab表示", 5, u8"ab表"},
        {u8"ab表示", 6, u8"ab表示"},
        {u8"ソフト.bin", 7, u8"ソフト."},
        {u8"é and ü", 3, u8"é a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitToColumns(Utf8(c.text), c.columns), Utf8(c.shown)) << Utf8(c.text);
    }
    // A sequence cut by the end of the text is left out, not shown as half a character.
    EXPECT_EQ(FitToColumns(std::string("ab\xE8\xA1"), 10), "ab");
}

// The work a step reports adds up exactly to what was planned for it and what its compressor said
// it would take: the shown share reaches 100% and never passes it.
TEST(BuildProgress, AStepsWorkAddsUpToWhatWasPlanned) {
    TempDir dir;
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "new");
    Bytes from = RandomBytes(3 << 20, 5);
    Bytes to = from;
    to.insert(to.begin() + 100000, from.begin() + 2000000, from.begin() + 2500000);
    for (std::size_t i = 0; i < to.size(); i += 4099) to[i] ^= 0x5A;
    WriteBytes(dir / "old/data.bin", from);
    WriteBytes(dir / "new/data.bin", to);
    std::vector<std::string> errors;
    const std::vector<VersionTree> versions =
        ScanVersions({dir / "old", dir / "new"}, {"old", "new"}, 1, errors);
    ASSERT_TRUE(errors.empty());
    const VersionFile& oldFile = versions[0].files.begin()->second;
    const VersionFile& newFile = versions[1].files.begin()->second;
    const Digest fromDigest = Md5Of(from);
    for (const PayloadForm form : {kPlainForm, kGzipForm, kLzmaForm, kApproxForm}) {
        const std::uint32_t flags = FlagsOfPayloadForm(form);
        ProgressCounter delta;
        delta.Expect(PlannedStepWork(&oldFile, newFile));
        const EncodedStep step = EncodeStep(
            "data.bin", oldFile, newFile, [&] { return fromDigest; }, form, &delta);
        ASSERT_TRUE(step.error.empty()) << step.error;
        EXPECT_EQ(delta.Done(), delta.Total()) << flags;
        EXPECT_GE(delta.Total(), from.size() + 2 * to.size());

        ProgressCounter whole;
        whole.Expect(PlannedStepWork(nullptr, newFile));
        const EncodedStep created =
            EncodeWholeVersion("data.bin", newFile, WholeVersion::kCreation, form, &whole);
        ASSERT_TRUE(created.error.empty()) << created.error;
        EXPECT_EQ(whole.Done(), whole.Total()) << flags;
    }
}

}  // namespace
}  // namespace kestrane
