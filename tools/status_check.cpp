/*
 * Tells what an archive would do to the installation in the current working folder, and changes
 * nothing there. StatusOf groups the archive's records by target and digests each target as the
 * updater's first pass would. It hands what it found to PlanRun, then turns each target's plan
 * into a TargetStatus: a version label, the comments of its steps and the first problem found.
 * Each file is counted once, as to update, up to date or with a problem. The two printers only
 * format an UpdateStatus; names and comments are converted from code page 932 to UTF-8 for output.
 */
#include "tools/status_check.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "common/compose_path.h"
#include "common/file_names.h"
#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "format/read/chain_walk.h"
#include "platform/publisher_io.h"
#include "updater/file_replacement.h"
#include "updater/run_plan.h"

namespace kestrane {
namespace {

std::string Utf8(const std::string& cp932) {
    return Cp932ToUtf8(cp932);
}

// The version a record names as a label: a final record's comment, or the left side of a step's
// "1.0 --> 2.0".
std::string LabelOf(const PatchRecord& record) {
    // A step whose comment has no " --> " gives its whole comment, the same as a final record.
    const std::string::size_type arrow = record.comment.find(" --> ");
    return record.delta == nullptr || arrow == std::string::npos ? record.comment
                                                                 : record.comment.substr(0, arrow);
}

// The label of the version the file is at: the first record that names its digest.
std::string VersionLabel(const TargetRecords& target, const Digest& digest, bool absent) {
    // For a step, the digest to match is the version it starts from; for a final record, the
    // version it ends at. Records are searched in order, so the first match names the version.
    // Example: the file has 1.0's digest and the records are [step "1.0 --> 2.0", final "2.0"],
    // which gives "1.0".
    if (absent) return "absent";
    for (const PatchRecord* record : target.records) {
        const Digest& named =
            record->delta == nullptr ? record->digest : record->delta->FromDigest();
        if (named == digest) return Utf8(LabelOf(*record));
    }
    return "unknown";
}

// What stops a step, in the words of the updater's own reasons.
const char* ReasonText(Reason reason) {
    // kOther, and any value not listed, falls through to the general text after the switch.
    switch (reason) {
        case Reason::kDiskFull:
            return "the disk is full";
        case Reason::kAccessDenied:
            return "access denied";
        case Reason::kInUse:
            return "in use";
        case Reason::kNotReplaced:
            return "cannot be replaced";
        case Reason::kOutputDiffers:
            return "the new content does not match its version";
        case Reason::kChangedMeanwhile:
            return "changed during the update";
        case Reason::kFolderIsLink:
            return "a folder on the way is a link";
        case Reason::kFileIsLink:
            return "the file is a link";
        case Reason::kBackupName:
            return "no backup name can be made for it";
        case Reason::kBackupIsProductFile:
            return "its backup name is another file of the product";
        case Reason::kOther:
            break;
    }
    return "cannot be read or written";
}

// Why the run would fail at this target by its records alone; empty when it would not.
std::string WhyItStops(const ForeseenSteps& foreseen) {
    // A loop is reported before a wrong version. A stepsBeforeWrongVersion of 0 means the file as
    // it is already fails to match. Otherwise the steps ran and then missed the version of the
    // record named.
    if (foreseen.end == ChainWalk::Event::kLoops)
        return "its steps lead back to an earlier version";
    if (foreseen.wrongVersion == nullptr) return {};
    if (foreseen.stepsBeforeWrongVersion == 0) return "at no version that the archive updates";
    return "not at version " + Utf8(foreseen.wrongVersion->comment) + " after its steps";
}

// Plural(1, "step") gives "1 step"; 0 and 3 give "0 steps" and "3 steps".
std::string Plural(std::size_t count, const char* one) {
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// A target as the status's first pass found it (the updater's first pass, told instead of stopped).
struct FoundTarget {
    Digest digest{};
    FileStamp stamp;
    bool absent = false;
    std::string missing;  // why the first pass stops at it, or empty
};

FoundTarget FindTarget(const TargetRecords& target) {
    FoundTarget found;
    const char* name = target.name.c_str();
    // A nonzero result means the digest and stamp were read, so the target is returned as found.
    if (FileDigest(name, found.digest.data(), &found.stamp) != 0) return found;
    // A name that nothing holds counts as absent only when the records allow absence; the digest
    // becomes kAbsentDigest and the stamp is cleared. Otherwise the text tells missing apart from
    // unreadable.
    if (ChainWalk::MayBeAbsent(target.records) && NothingHasName(name)) {
        found.absent = true;
        found.digest = kAbsentDigest;
        found.stamp = {};
    } else {
        found.missing = NothingHasName(name)
                            ? "the file is missing: the update stops before any change"
                            : "the file cannot be read: the update stops before any change";
    }
    return found;
}

}  // namespace

UpdateStatus StatusOf(const PatchArchive& archive) {
    UpdateStatus status;
    const std::vector<TargetRecords> targets = GroupRecordsByTarget(archive);
    std::vector<FoundTarget> found;
    found.reserve(targets.size());
    for (const TargetRecords& target : targets) found.push_back(FindTarget(target));
    // The updater plans the run from what its first pass found; a missing file has no steps.
    static const std::vector<PatchRecord*> kNoRecords;
    std::vector<TargetAtHand> atHand;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const bool missing = !found[i].missing.empty();
        atHand.push_back({targets[i].name.c_str(), missing ? &kNoRecords : &targets[i].records,
                          found[i].digest, found[i].stamp.size, found[i].absent});
    }
    FolderOnDisk folder;
    const RunPlan plan = PlanRun(atHand, folder);
    // plan.targets is read by the same index as targets, so the plan must keep atHand's order.
    status.scratchNotCreated = plan.scratchNotCreated;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetRecords& target = targets[i];
        const TargetPlan& planned = plan.targets[i];
        const ForeseenSteps& foreseen = planned.foreseen;
        TargetStatus file;
        file.name = Utf8(target.name);
        file.problem = found[i].missing;
        file.version = file.problem.empty() ? VersionLabel(target, found[i].digest, found[i].absent)
                                            : "missing";
        // A final record confirms the version as it is.
        file.upToDate = file.problem.empty() && foreseen.end == ChainWalk::Event::kUpToDate &&
                        foreseen.steps.empty();
        // Problems are tried in order: the first pass, then the records' own loop or wrong
        // version, then an obstacle on disk, then a record problem. Only the first one found is
        // kept.
        if (file.problem.empty()) {
            file.problem = WhyItStops(foreseen);
            if (file.problem.empty() && planned.obstacle)
                file.problem = ReasonText(*planned.obstacle);
            if (file.problem.empty() && planned.recordProblem)
                file.problem = "at no version that the archive updates";
        }
        for (const PatchRecord* step : foreseen.steps) file.steps.push_back(Utf8(step->comment));
        // A file with both steps and a problem counts only as with a problem.
        if (!file.problem.empty()) {
            ++status.withProblem;
        } else if (!file.steps.empty()) {
            ++status.toUpdate;
        } else {
            ++status.upToDate;
        }
        status.files.push_back(std::move(file));
    }
    status.diskTooFull = plan.diskTooFull;
    status.spaceNeeded = plan.spaceNeeded;
    status.spaceFree = plan.spaceFree;
    // The run succeeds only if no file has a problem, the scratch file can be made and the disk
    // has room.
    status.succeeds = status.withProblem == 0 && !plan.scratchNotCreated && !plan.diskTooFull;
    return status;
}

void PrintStatusText(const UpdateStatus& status, std::FILE* out) {
    if (status.scratchNotCreated)
        std::fprintf(out, "the updater's scratch file cannot be made in the folder\n");
    for (const TargetStatus& file : status.files) {
        // Example: "[game.exe] 1.0: 2 steps (1.0 --> 2.0, 2.0 --> 3.0)". A problem follows with ":
        // " when nothing came after the version, else with "; ".
        std::string line = "[" + file.name + "] " + file.version;
        if (!file.steps.empty()) {
            line += ": " + Plural(file.steps.size(), "step") + " (";
            for (std::size_t k = 0; k < file.steps.size(); ++k)
                line += (k > 0 ? ", " : "") + file.steps[k];
            line += ")";
        } else if (file.upToDate) {
            line += ": up to date";
        }
        if (!file.problem.empty())
            line +=
                (file.steps.empty() && !file.upToDate ? ": " : "; ") + ("problem: " + file.problem);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (status.diskTooFull) {
        std::fprintf(out, "not enough disk space: %" PRIu64 " bytes needed, %" PRIu64 " free\n",
                     status.spaceNeeded, status.spaceFree);
    }
    std::fprintf(out,
                 "status: %s: %zu to update, %zu up to date, %zu with a problem; the "
                 "update would %s\n",
                 Plural(status.files.size(), "file").c_str(), status.toUpdate, status.upToDate,
                 status.withProblem, status.succeeds ? "succeed" : "fail");
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped; the text is UTF-8.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

void PrintStatusJson(const UpdateStatus& status, std::FILE* out) {
    // Each file after the first is preceded by a comma, so there is no trailing comma. The close
    // below adds a newline and indent only when there were files, so no files prints "[]".
    std::fprintf(out, "{\n  \"files\": [");
    for (std::size_t i = 0; i < status.files.size(); ++i) {
        const TargetStatus& file = status.files[i];
        std::string steps;
        for (std::size_t k = 0; k < file.steps.size(); ++k)
            steps += (k > 0 ? ", " : "") + JsonString(file.steps[k]);
        std::fprintf(out,
                     "%s\n    {\"name\": %s, \"version\": %s, \"steps\": [%s], "
                     "\"up_to_date\": %s, \"problem\": %s}",
                     i > 0 ? "," : "", JsonString(file.name).c_str(),
                     JsonString(file.version).c_str(), steps.c_str(),
                     file.upToDate ? "true" : "false",
                     file.problem.empty() ? "null" : JsonString(file.problem).c_str());
    }
    // Two flags are inverted for JSON: scratch_file_can_be_made is !scratchNotCreated, and enough
    // is !diskTooFull.
    std::fprintf(out,
                 "%s],\n  \"to_update\": %zu,\n  \"up_to_date\": %zu,\n  \"with_problem\": %zu,\n"
                 "  \"scratch_file_can_be_made\": %s,\n"
                 "  \"disk\": {\"bytes_needed\": %" PRIu64 ", \"bytes_free\": %" PRIu64
                 ", \"enough\": %s},\n  \"succeeds\": %s\n}\n",
                 status.files.empty() ? "" : "\n  ", status.toUpdate, status.upToDate,
                 status.withProblem, status.scratchNotCreated ? "false" : "true",
                 status.spaceNeeded, status.spaceFree, status.diskTooFull ? "false" : "true",
                 status.succeeds ? "true" : "false");
}

}  // namespace kestrane
