#include "tools/patch_plan.h"

#include "common/file_names.h"
#include <gtest/gtest.h>

namespace kestrane {
namespace {

// Versions of targets given by one letter per version: equal letters are equal contents, '-' is
// a missing file.
std::vector<VersionTree> Versions(const std::map<std::string, std::string>& histories) {
    std::size_t count = histories.begin()->second.size();
    std::vector<VersionTree> versions(count);
    for (std::size_t v = 0; v < count; ++v) {
        versions[v].label = std::to_string(v + 1) + ".0";
        for (const auto& [name, history] : histories) {
            if (history[v] == '-') continue;
            VersionFile file;
            file.name = name;
            file.digest.fill(static_cast<unsigned char>(history[v]));
            file.lastWriteTime = {static_cast<DWORD>(100 + v), 0};
            versions[v].files[FileNameKey(name.c_str())] = file;
        }
    }
    return versions;
}

std::vector<std::string> Steps(const PatchPlan& plan) {
    std::vector<std::string> steps;
    for (const PlannedStep& s : plan.steps) {
        steps.push_back(s.targetKey + ":" + std::to_string(s.fromVersion) + ">" +
                        std::to_string(s.toVersion));
    }
    return steps;
}

TEST(PatchPlan, ChainsStepOnlyWhereContentsChange) {
    std::vector<std::string> errors;
    PatchPlan plan =
        MakePatchPlan(Versions({{"a", "ABC"}, {"b", "XXY"}, {"c", "ZZZ"}}), {}, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Steps(plan), (std::vector<std::string>{"a:0>1", "a:1>2", "b:1>2"}));
    ASSERT_EQ(plan.finals.size(), 3u);
    EXPECT_EQ(plan.finals[2].targetKey, "c");
    EXPECT_EQ(plan.finals[2].fileTime.dwLowDateTime, 102u)
        << "never changed: the newest file's time";
    EXPECT_EQ(plan.finals[1].fileTime.dwLowDateTime, 102u) << "the last step's time";
}

TEST(PatchPlan, ReturningContentsMakeNoCycle) {
    std::vector<std::string> errors;
    // A returns in version 3 and stays final; B returns after C: every digest steps forward from
    // its latest version only.
    EXPECT_EQ(Steps(MakePatchPlan(Versions({{"f", "ABA"}}), {}, errors)),
              (std::vector<std::string>{"f:1>2"}));
    EXPECT_EQ(Steps(MakePatchPlan(Versions({{"f", "BCBD"}}), {}, errors)),
              (std::vector<std::string>{"f:1>2", "f:2>3"}));
    EXPECT_TRUE(errors.empty());
}

TEST(PatchPlan, DirectStepsComeFirst) {
    std::vector<std::string> errors;
    PatchPlan plan = MakePatchPlan(Versions({{"a", "ABCD"}, {"b", "XYYY"}}), {true, false}, errors);
    EXPECT_EQ(Steps(plan), (std::vector<std::string>{"a:0>3", "a:1>3", "b:0>3", "a:0>1", "a:1>2",
                                                     "a:2>3", "b:0>1"}));
}

TEST(PatchPlan, NewFilesFailUnlessAllowed) {
    std::vector<std::string> errors;
    auto versions = Versions({{"old", "AB"}, {"new", "-N"}, {"gone", "G-"}});
    MakePatchPlan(versions, {}, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'new' is not in version 1.0"), std::string::npos) << errors[0];
    errors.clear();
    PatchPlan plan = MakePatchPlan(versions, {false, true}, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(plan.leftOut.size(), 1u);
    EXPECT_EQ(Steps(plan), (std::vector<std::string>{"old:0>1"}));
    EXPECT_EQ(plan.finals.size(), 1u) << "files only in older versions are no targets";
}

TEST(PatchPlan, RefusesTargetsThatABackupWouldOverwrite) {
    std::vector<std::string> errors;
    MakePatchPlan(Versions({{"Tool.exe", "AB"}, {"tool.old", "CC"}, {"x.bin", "DE"}}), {}, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'tool.old' is the backup name of 'Tool.exe'"), std::string::npos)
        << errors[0];
    // Without a step for Tool.exe no backup is made.
    errors.clear();
    MakePatchPlan(Versions({{"Tool.exe", "AA"}, {"tool.old", "CD"}}), {}, errors);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kestrane
