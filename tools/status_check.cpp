#include "tools/status_check.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "common/compose_path.h"
#include "common/file_names.h"
#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "format/chain_walk.h"
#include "platform/publisher_io.h"

namespace kestrane {
namespace {

std::string Utf8(const std::string& cp932) {
    return Cp932ToUtf8(cp932);
}

// The version a record names as a label: a final record's comment, or the left side of a step's
// "1.0 --> 2.0".
std::string LabelOf(const PatchRecord& record) {
    const std::string::size_type arrow = record.comment.find(" --> ");
    return record.delta == nullptr || arrow == std::string::npos ? record.comment
                                                                 : record.comment.substr(0, arrow);
}

// The label of the version the file is at: the first record that names its digest.
std::string VersionLabel(const TargetRecords& target, const Digest& digest, bool absent) {
    if (absent) return "absent";
    for (const PatchRecord* record : target.records) {
        const unsigned char* named =
            record->delta == nullptr ? record->digest : record->delta->FromDigest();
        if (DigestEqual(named, digest.data())) return Utf8(LabelOf(*record));
    }
    return "unknown";
}

// Why the file could not be replaced by a step, or empty: what the updater's check before the first
// change would find, asked without writing anything.
std::string WhyNotReplaceable(const std::string& name, bool absent) {
    if (!FoldersOnTheWayAreReal(name.c_str())) return "a folder on the way is a link";
    if (absent) return {};
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return "read-only";
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return "in use";
        return "cannot be written";
    }
    CloseHandle(file);
    return {};
}

// Why the run would fail at this target by its records alone; empty when it would not.
std::string WhyItStops(const ForeseenSteps& foreseen) {
    if (foreseen.end == ChainWalk::Event::kLoops)
        return "its steps lead back to an earlier version";
    if (foreseen.wrongVersion == nullptr) return {};
    if (foreseen.stepsBeforeWrongVersion == 0) return "at no version that the archive updates";
    return "not at version " + Utf8(foreseen.wrongVersion->comment) + " after its steps";
}

std::string Plural(std::size_t count, const char* one) {
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

bool PrintUpdateStatus(const PatchArchive& archive, std::FILE* out) {
    std::size_t toUpdate = 0, upToDate = 0, stopping = 0;
    std::uint64_t growth = 0, largestOutput = 0;
    const std::vector<TargetRecords> targets = GroupRecordsByTarget(archive);
    for (const TargetRecords& target : targets) {
        const std::string& name = target.name;
        Digest digest{};
        FileStamp stamp;
        bool absent = false;
        std::string stops;
        if (FileDigest(name.c_str(), digest.data(), &stamp) == 0) {
            if (ChainWalk::MayBeAbsent(target.records) && NothingHasName(name.c_str())) {
                absent = true;
                digest = kAbsentDigest;
                stamp = {};
            } else {
                stops = NothingHasName(name.c_str())
                            ? "the file is missing: the update stops before any change"
                            : "the file cannot be read: the update stops before any change";
            }
        }
        std::string line = "[" + Utf8(name) + "] " +
                           (stops.empty() ? VersionLabel(target, digest, absent) : "missing");
        ForeseenSteps foreseen;
        bool confirmed = false;  // a final record confirms the version as it is
        if (stops.empty()) {
            char backup[kPathCapacity];
            const bool keepsBackup = BackupNameOf(name.c_str(), backup);
            FileStamp backupStamp;
            const std::uint64_t backupSize =
                keepsBackup && StampOf(backup, backupStamp) ? backupStamp.size : 0;
            foreseen = ForeseeSteps(target.records, digest.data(), stamp.size, keepsBackup);
            confirmed = foreseen.end == ChainWalk::Event::kUpToDate && foreseen.steps.empty();
            growth += foreseen.GrowthBeyond(stamp.size + backupSize);
            largestOutput = std::max(largestOutput, foreseen.largestOutput);
            stops = WhyItStops(foreseen);
            if (!foreseen.steps.empty() && stops.empty()) stops = WhyNotReplaceable(name, absent);
            if (foreseen.steps.empty() && !confirmed && stops.empty())
                stops = "at no version that the archive updates";
        }
        if (!foreseen.steps.empty()) {
            line += ": " + Plural(foreseen.steps.size(), "step") + " (";
            for (std::size_t i = 0; i < foreseen.steps.size(); ++i)
                line += (i > 0 ? ", " : "") + Utf8(foreseen.steps[i]->comment);
            line += ")";
        } else if (confirmed) {
            line += ": up to date";
        }
        if (!stops.empty())
            line += (foreseen.steps.empty() && !confirmed ? ": " : "; ") + ("problem: " + stops);
        std::fprintf(out, "%s\n", line.c_str());
        if (!stops.empty()) {
            ++stopping;
        } else if (!foreseen.steps.empty()) {
            ++toUpdate;
        } else {
            ++upToDate;
        }
    }
    bool succeeds = stopping == 0;
    ULARGE_INTEGER available;
    const std::uint64_t needed = growth + largestOutput + kFreeSpaceMargin;
    if (largestOutput > 0 && GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr) &&
        available.QuadPart < needed) {
        std::fprintf(out, "not enough disk space: %" PRIu64 " bytes needed, %" PRIu64 " free\n",
                     needed, static_cast<std::uint64_t>(available.QuadPart));
        succeeds = false;
    }
    std::fprintf(out,
                 "status: %s: %zu to update, %zu up to date, %zu with a problem; the "
                 "update would %s\n",
                 Plural(targets.size(), "file").c_str(), toUpdate, upToDate, stopping,
                 succeeds ? "succeed" : "fail");
    return succeeds;
}

}  // namespace kestrane
