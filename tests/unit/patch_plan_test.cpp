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
    PatchPlan plan =
        MakePatchPlan(Versions({{"a", "ABCD"}, {"b", "XYYY"}}), {true, false, false}, errors);
    EXPECT_EQ(Steps(plan), (std::vector<std::string>{"a:0>3", "a:1>3", "b:0>3", "a:0>1", "a:1>2",
                                                     "a:2>3", "b:0>1"}));
}

// Steps with what they do to the file: "+" creates it, "-" removes it, "R" repairs it.
std::vector<std::string> StepKinds(const PatchPlan& plan) {
    std::vector<std::string> steps;
    for (const PlannedStep& s : plan.steps) {
        steps.push_back(s.targetKey + ":" +
                        (s.kind == StepKind::kRepair
                             ? std::string("R")
                             : std::to_string(s.fromVersion) + ">" + std::to_string(s.toVersion) +
                                   (s.kind == StepKind::kCreation ? "+" : "") +
                                   (s.kind == StepKind::kRemoval ? "-" : "")));
    }
    return steps;
}

TEST(PatchPlan, FilesAddedAndRemovedAreCreatedAndRemoved) {
    // back: dropped in 2.0 and back in 3.0; brief: only in 2.0; gone: dropped in 3.0; late: new in
    // 3.0; new: new in 2.0; old: changed only.
    auto versions = Versions({{"back", "K-M"},
                              {"brief", "-X-"},
                              {"gone", "GG-"},
                              {"late", "--L"},
                              {"new", "-NN"},
                              {"old", "ABB"}});
    std::vector<std::string> errors;
    PatchPlan plan = MakePatchPlan(versions, {}, errors);
    EXPECT_TRUE(errors.empty());
    // A file briefly dropped is not removed and made again: its step skips the gap.
    EXPECT_EQ(StepKinds(plan),
              (std::vector<std::string>{"back:0>2", "back:1>2+", "brief:1>2-", "gone:1>2-",
                                        "late:1>2+", "new:0>1+", "old:0>1"}));
    ASSERT_EQ(plan.finals.size(), 6u);
    std::vector<std::string> absentFinals;
    for (const PlannedFinal& final : plan.finals) {
        if (final.absent) absentFinals.push_back(final.targetKey);
    }
    EXPECT_EQ(absentFinals, (std::vector<std::string>{"brief", "gone"}));
    EXPECT_EQ(plan.removed, (std::vector<std::string>{"brief", "gone"}));
    EXPECT_EQ(plan.names.at("gone"), "gone");

    plan = MakePatchPlan(versions, {false, true, false}, errors);
    EXPECT_EQ(plan.kept, (std::vector<std::string>{"brief", "gone"}));
    EXPECT_TRUE(plan.removed.empty());
    EXPECT_EQ(plan.finals.size(), 4u) << "files left alone are no targets";

    // Repair steps come after every other step, one per file of the newest version.
    plan = MakePatchPlan(versions, {false, false, true}, errors);
    EXPECT_EQ(StepKinds(plan), (std::vector<std::string>{
                                   "back:0>2", "back:1>2+", "brief:1>2-", "gone:1>2-", "late:1>2+",
                                   "new:0>1+", "old:0>1", "back:R", "late:R", "new:R", "old:R"}));
    EXPECT_TRUE(errors.empty());
}

TEST(PatchPlan, ARemovedFileMustHaveABackupName) {
    std::vector<std::string> errors;
    MakePatchPlan(Versions({{"keep.old", "AA-"}, {"x.bin", "BCC"}}), {}, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'keep.old' is not in the newest version, but its backup name"),
              std::string::npos)
        << errors[0];
}

// The updater changes files, never folders: a name that is a file in one version and a folder in
// another is refused, naming both versions and what to rename.
TEST(PatchPlan, RefusesAFileThatBecomesAFolderOrBack) {
    struct Case {
        std::map<std::string, std::string> histories;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{{"data", "A-"}, {"data\\x.txt", "-B"}},
         "'data' is a file in version 1.0 and a folder in version 2.0 (it holds 'data\\x.txt')"},
        {{{"x\\y\\z.txt", "AA-"}, {"X\\Y", "--C"}},
         "'X\\Y' is a file in version 3.0 and a folder in version 1.0 (it holds 'x\\y\\z.txt')"},
        {{{"data", "AB"}, {"data2\\x.txt", "CD"}, {"data.pak", "EE"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        MakePatchPlan(Versions(c.histories), {}, errors);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("give the file or the folder another name"), std::string::npos);
    }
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
