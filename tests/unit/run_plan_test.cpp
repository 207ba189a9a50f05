/*
 * Tests that PlanRun, given an archive's targets and what was found on disk, reports each target's
 * obstacle, the scratch-file and free-space checks, and record problems. PlanFor encodes the
 * records into an archive and groups them by target. It hashes each found file's content with MD5,
 * leaving absent files at kAbsentDigest, and hands all of this with a FakeFolder to PlanRun.
 * FakeFolder answers every probe from tables the test fills in beforehand and records the names it
 * was asked about. Each test and each case builds a fresh FakeFolder, so no answers or recorded
 * names carry over between them.
 */
#include "updater/run_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "digest/md5.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

// A folder that answers from tables, and records what it was asked to probe: failures any system
// may produce, some only Windows does, without making them happen.
class FakeFolder : public FolderView {
  public:
    // Setting this false makes ScratchVolume fail, which the plan reports as scratchNotCreated.
    bool scratchMade = true;
    // Defaults to 2^40 bytes so that free space limits nothing unless a test lowers it.
    std::uint64_t freeBytes = std::uint64_t{1} << 40;
    // Each table maps a name to the Reason its probe returns; a name missing from a table gets
    // nullopt, which means no obstacle.
    std::map<std::string, Reason> notReplaceable, notCreatable, backupRefused, folderRefused;
    std::map<std::string, std::uint64_t> backupSizes;
    std::set<std::string> onOtherVolume;
    std::set<std::string> asked;  // every name a question was asked about

    // The volume is always 7 and OnVolume compares against 7, so a name counts as being on another
    // volume only if it is listed in onOtherVolume.
    bool ScratchVolume(DWORD& volume) override {
        volume = 7;
        return scratchMade;
    }
    std::optional<Reason> WhyNotReplaceable(const char* name) override {
        return Answer(notReplaceable, name);
    }
    std::optional<Reason> WhyNotCreatable(const char* name) override {
        return Answer(notCreatable, name);
    }
    std::optional<Reason> WhyBackupNotReplaceable(const char* backup,
                                                  std::uint64_t& size) override {
        // The size of an existing backup is 0 when no entry is given; the space test sets one to
        // lower spaceNeeded.
        size = backupSizes.count(backup) > 0 ? backupSizes.at(backup) : 0;
        return Answer(backupRefused, backup);
    }
    bool OnVolume(const char* name, DWORD volume) override {
        asked.insert(name);
        return volume == 7 && onOtherVolume.count(name) == 0;
    }
    std::optional<Reason> WhyFolderNotWritable(const char* name) override {
        return Answer(folderRefused, name);
    }
    bool FreeSpace(std::uint64_t& bytes) override {
        bytes = freeBytes;
        return true;
    }

  private:
    // Records the name before looking it up, so asked lists every table probe as well as every
    // OnVolume call.
    std::optional<Reason> Answer(const std::map<std::string, Reason>& table, const char* name) {
        asked.insert(name);
        auto found = table.find(name);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
};

// An archive's targets as a first pass finds them: each present at the content given, or absent.
struct Found {
    std::string name;
    std::optional<Bytes> content;  // none: the file does not exist
};

// Keeps the archive alongside the grouped targets and the plan so that a test can read all three
// together.
struct Planned {
    std::unique_ptr<PatchArchive> archive;
    std::vector<TargetRecords> targets;
    RunPlan plan;
};

Planned PlanFor(const std::vector<ArchiveRecord>& records, const std::vector<Found>& files,
                FakeFolder& folder) {
    Planned planned;
    planned.archive = test::LoadArchive(EncodeArchive(records));
    // A load failure or a damaged archive fails the test here, but PlanFor still goes on.
    EXPECT_TRUE(planned.archive != nullptr && !planned.archive->damaged);
    planned.targets = GroupRecordsByTarget(*planned.archive);
    // Every target starts out as absent; only a Found entry with content for that name changes
    // this.
    std::vector<Digest> digests(planned.targets.size(), kAbsentDigest);
    std::vector<TargetAtHand> atHand;
    for (std::size_t i = 0; i < planned.targets.size(); ++i) {
        const TargetRecords& target = planned.targets[i];
        std::uint64_t length = 0;
        bool absent = true;
        for (const Found& file : files) {
            // A Found entry without content counts the same as an unlisted file; if a name is
            // listed twice with content, the last entry wins.
            if (file.name != target.name || !file.content) continue;
            digests[i] = Md5Of(*file.content);
            length = file.content->size();
            absent = false;
        }
        // These pointers point into planned.targets, and they are used only by the PlanRun call
        // below.
        atHand.push_back({target.name.c_str(), &target.records, digests[i], length, absent});
    }
    planned.plan = PlanRun(atHand, folder);
    return planned;
}

// v2 is 420 bytes, and the space arithmetic below is built on that size.
const Bytes v1 = test::RandomBytes(400, 1), v2 = test::RandomBytes(420, 2);

// Gives each name a two-step chain from v1 to v2.
std::vector<ArchiveRecord> Chains(const std::vector<std::string>& names) {
    std::vector<test::TargetVersions> chains;
    for (const std::string& name : names) chains.push_back({name, {v1, v2}});
    return test::ChainRecords(chains);
}

TEST(RunPlan, FindsEveryObstacleBeforeTheFirstChange) {
    const std::string longName = std::string(253, 'n');  // fits; with ".old" it would not
    struct Case {
        const char* what;
        std::vector<ArchiveRecord> records;
        std::vector<Found> files;
        std::function<void(FakeFolder&)> prepare;
        std::map<std::string, Reason> obstacles;  // by target
    };
    const auto nothing = [](FakeFolder&) {};
    // Each case lists only the targets that have obstacles; every other target must come out with
    // none.
    const Case cases[] = {
        {"two files to update",
         Chains({"a.dat", "b.dat"}),
         {{"a.dat", v1}, {"b.dat", v1}},
         nothing,
         {}},
        {"a backup name that is another file of the product (a later file)",
         Chains({"a.dat", "tool.exe", "tool.old"}),
         {{"a.dat", v1}, {"tool.exe", v1}, {"tool.old", v1}},
         nothing,
         // tool.old is its own backup name: replaced without a backup.
         {{"tool.exe", Reason::kBackupIsProductFile}}},
        {"the removal of a file whose backup name is its own",
         [] {
             auto r = Chains({"a.dat"});
             // keep.old is removed; its backup name would be keep.old itself, so the expected
             // reason is kBackupName rather than kBackupIsProductFile.
             r.push_back(test::RemovalRecord("keep.old", v1, "1.0 --> 2.0"));
             r.push_back(test::AbsentFinalRecord("keep.old", "2.0"));
             return r;
         }(),
         {{"a.dat", v1}, {"keep.old", v1}},
         nothing,
         {{"keep.old", Reason::kBackupName}}},
        {"a removal whose backup name is another file of the product",
         [] {
             auto r = Chains({"a.dat", "gone.old"});
             r.push_back(test::RemovalRecord("gone.dat", v1, "1.0 --> 2.0"));
             r.push_back(test::AbsentFinalRecord("gone.dat", "2.0"));
             return r;
         }(),
         {{"a.dat", v1}, {"gone.old", v1}, {"gone.dat", v1}},
         nothing,
         {{"gone.dat", Reason::kBackupIsProductFile}}},
        {"a name whose backup name does not fit",
         Chains({"a.dat", longName}),
         {{"a.dat", v1}, {longName, v1}},
         nothing,
         {{longName, Reason::kBackupName}}},
        {"a created file that a later step replaces, its backup another file",
         [] {
             auto r = Chains({"a.dat", "new.old"});
             // The creation of new.dat goes first and its v1 to v2 step second, so the later
             // replacement needs a backup, and that backup name, new.old, is a product file.
             r.insert(r.begin(), test::CreationRecord("new.dat", v1, "0 --> 1.0"));
             auto step = test::ChainRecords({{"new.dat", {v1, v2}}});
             r.insert(r.begin() + 1, step[0]);
             return r;
         }(),
         {{"a.dat", v1}, {"new.old", v1}},
         nothing,
         {{"new.dat", Reason::kBackupIsProductFile}}},
        {"a backup name that is a folder",
         Chains({"a.dat", "sub\\b.dat"}),
         {{"a.dat", v1}, {"sub\\b.dat", v1}},
         [](FakeFolder& f) { f.backupRefused["sub\\b.old"] = Reason::kNotReplaced; },
         {{"sub\\b.dat", Reason::kNotReplaced}}},
        {"a file in use",
         Chains({"a.dat", "b.dat"}),
         {{"a.dat", v1}, {"b.dat", v1}},
         [](FakeFolder& f) { f.notReplaceable["b.dat"] = Reason::kInUse; },
         {{"b.dat", Reason::kInUse}}},
        {"a file on another volume",
         Chains({"a.dat", "b.dat"}),
         {{"a.dat", v1}, {"b.dat", v1}},
         [](FakeFolder& f) { f.onOtherVolume.insert("b.dat"); },
         {{"b.dat", Reason::kNotReplaced}}},
        {"a folder that takes no new file",
         Chains({"a.dat", "sub\\b.dat"}),
         {{"a.dat", v1}, {"sub\\b.dat", v1}},
         [](FakeFolder& f) { f.folderRefused["sub\\b.dat"] = Reason::kAccessDenied; },
         {{"sub\\b.dat", Reason::kAccessDenied}}},
        {"a file to create behind a link",
         [] {
             auto r = Chains({"a.dat"});
             r.push_back(test::CreationRecord("new\\n.dat", v1, "0 --> 1.0"));
             return r;
         }(),
         {{"a.dat", v1}},
         [](FakeFolder& f) { f.notCreatable["new\\n.dat"] = Reason::kFolderIsLink; },
         {{"new\\n.dat", Reason::kFolderIsLink}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFolder folder;
        c.prepare(folder);
        const Planned planned = PlanFor(c.records, c.files, folder);
        std::map<std::string, Reason> obstacles;
        for (std::size_t i = 0; i < planned.targets.size(); ++i) {
            // plan.targets follows the order of planned.targets, so the same index names the same
            // target.
            if (planned.plan.targets[i].obstacle)
                obstacles[planned.targets[i].name] = *planned.plan.targets[i].obstacle;
        }
        EXPECT_EQ(obstacles, c.obstacles);
        // Scratch and space are fine in all of these cases, so HasObstacle here depends only on
        // the targets.
        EXPECT_EQ(planned.plan.HasObstacle(), !c.obstacles.empty());
        EXPECT_FALSE(planned.plan.scratchNotCreated);
        EXPECT_FALSE(planned.plan.diskTooFull);
    }
}

TEST(RunPlan, TheScratchFileAndTheSpaceOfTheWholeRun) {
    const std::vector<ArchiveRecord> records = Chains({"a.dat", "b.dat", "c.dat"});
    const std::vector<Found> files = {{"a.dat", v1}, {"b.dat", v1}, {"c.dat", v2}};
    {
        FakeFolder folder;
        const Planned planned = PlanFor(records, files, folder);
        EXPECT_FALSE(planned.plan.HasObstacle());
        // c.dat is already at v2, so only a.dat and b.dat count: 2 files, 2 × 420 = 840 bytes.
        EXPECT_EQ(planned.plan.filesToDo, 2u);
        // With v2 at 420 bytes, spaceNeeded is 840 + 420 + kFreeSpaceMargin.
        EXPECT_EQ(planned.plan.bytesToDo, 2 * v2.size());
        // Each new version beside its backup, beyond what the file holds, the largest scratch
        // file and the margin.
        EXPECT_EQ(planned.plan.spaceNeeded, 2 * v2.size() + v2.size() + kFreeSpaceMargin);
        // A file already up to date is asked nothing.
        EXPECT_EQ(folder.asked.count("c.dat"), 0u);
        EXPECT_EQ(folder.asked.count("c.old"), 0u);
    }
    {
        FakeFolder folder;
        // A scratch file that cannot be made is an obstacle to the whole run, even though no
        // target has one.
        folder.scratchMade = false;
        const Planned planned = PlanFor(records, files, folder);
        EXPECT_TRUE(planned.plan.scratchNotCreated);
        EXPECT_TRUE(planned.plan.HasObstacle());
    }
    {
        FakeFolder folder;
        folder.backupSizes["a.old"] = 1000;  // an old backup that the run replaces frees room
        const std::uint64_t needed = PlanFor(records, files, folder).plan.spaceNeeded;
        // A known size for a.old brings the need down from 840 + 420 to 420 + 420, plus the
        // margin.
        EXPECT_EQ(needed, v2.size() + v2.size() + kFreeSpaceMargin);
        // One byte short sets diskTooFull, while exactly the needed amount passes, so free space
        // only has to be at least equal to spaceNeeded.
        folder.freeBytes = needed - 1;
        const Planned planned = PlanFor(records, files, folder);
        EXPECT_TRUE(planned.plan.diskTooFull);
        EXPECT_TRUE(planned.plan.HasObstacle());
        folder.freeBytes = needed;
        EXPECT_FALSE(PlanFor(records, files, folder).plan.HasObstacle());
    }
}

// A file at a version the archive does not know is reported as the run reaches it, while the
// others are updated: it is a problem of the records, not an obstacle to the run.
TEST(RunPlan, AnUnknownVersionIsARecordProblemNotAnObstacle) {
    FakeFolder folder;
    // b.dat holds 9 bytes that match neither v1 nor v2, so no chain in the archive starts from it.
    const Planned planned = PlanFor(Chains({"a.dat", "b.dat"}),
                                    {{"a.dat", v1}, {"b.dat", test::RandomBytes(9, 9)}}, folder);
    EXPECT_FALSE(planned.plan.HasObstacle());
    EXPECT_FALSE(planned.plan.targets[0].recordProblem);
    EXPECT_TRUE(planned.plan.targets[1].recordProblem);
    // Nothing is foreseen for that target, so the run does nothing to it, yet the other targets
    // are still updated.
    EXPECT_TRUE(planned.plan.targets[1].foreseen.steps.empty());
}

}  // namespace
}  // namespace kestrane
