#include "tools/patch_plan.h"

#include <algorithm>
#include <map>

#include "common/compose_path.h"
#include "common/file_names.h"

namespace kestrane {
namespace {

// Versions whose content differs from the newest, each the latest version with its content: the
// versions a step starts from. sameAs gives each version's content as the earliest version with it.
std::vector<std::size_t> StepSources(const std::vector<std::size_t>& sameAs) {
    std::vector<std::size_t> sources;
    const std::size_t final = sameAs.back();
    for (std::size_t k = 0; k + 1 < sameAs.size(); ++k) {
        if (sameAs[k] == final) continue;
        if (std::find(sameAs.begin() + k + 1, sameAs.end(), sameAs[k]) == sameAs.end())
            sources.push_back(k);
    }
    return sources;
}

// For one target: its versions' contents and the versions its steps start from.
struct TargetHistory {
    std::string key;
    std::vector<std::size_t> sameAs;  // per version
    std::vector<std::size_t> stepSources;
};

}  // namespace

PatchPlan MakePatchPlan(const std::vector<VersionTree>& versions, const PlanOptions& options,
                        std::vector<std::string>& errors) {
    PatchPlan plan;
    if (versions.size() < 2) {
        errors.push_back("at least two versions are needed, oldest first");
        return plan;
    }
    const std::size_t newest = versions.size() - 1;
    std::vector<TargetHistory> targets;
    for (const auto& [key, file] : versions[newest].files) {
        TargetHistory history{key, {}, {}};
        std::vector<std::string> missingFrom;
        std::vector<const VersionFile*> files;
        for (const VersionTree& version : versions) {
            auto found = version.files.find(key);
            if (found == version.files.end()) {
                missingFrom.push_back(version.label);
            } else {
                files.push_back(&found->second);
            }
        }
        if (!missingFrom.empty()) {
            std::string where;
            for (const std::string& label : missingFrom)
                where += (where.empty() ? "" : ", ") + label;
            if (options.allowNew) {
                plan.leftOut.push_back(file.name + " (not in " + where + ")");
                continue;
            }
            errors.push_back(
                "'" + file.name + "' is not in version " + where +
                ": the updater only updates files that exist; give --allow-new to leave it out");
            continue;
        }
        for (std::size_t v = 0; v < files.size(); ++v) {
            std::size_t same = v;
            for (std::size_t u = 0; u < v && same == v; ++u) {
                if (history.sameAs[u] == u && SameContent(*files[u], *files[v])) same = u;
            }
            history.sameAs.push_back(same);
        }
        history.stepSources = StepSources(history.sameAs);
        plan.sameAs[key] = history.sameAs;
        targets.push_back(history);
    }

    if (options.direct) {
        for (const TargetHistory& target : targets) {
            for (std::size_t k : target.stepSources) {
                if (k + 1 != newest) plan.steps.push_back({target.key, k, newest});
            }
        }
    }
    for (const TargetHistory& target : targets) {
        for (std::size_t k : target.stepSources) plan.steps.push_back({target.key, k, k + 1});
    }
    std::map<std::string, std::string> backupOwners;  // folded backup name -> the first file's name
    for (const TargetHistory& target : targets) {
        if (target.stepSources.empty()) continue;
        const std::string& name = versions[newest].files.at(target.key).name;
        char backup[kPathCapacity];
        if (!ComposePath(backup, name.c_str(), nullptr, nullptr, nullptr, ".old")) {
            errors.push_back("'" + name +
                             "': its backup name (the extension replaced by .old) does not fit in "
                             "255 bytes, so the updater could never update it");
            continue;
        }
        const std::string backupKey = FileNameKey(backup);
        auto clash = versions[newest].files.find(backupKey);
        if (clash != versions[newest].files.end() && clash->first != target.key) {
            errors.push_back("'" + clash->second.name + "' is the backup name of '" + name +
                             "': the updater would have to overwrite it to update that file");
            continue;
        }
        auto [owner, first] = backupOwners.emplace(backupKey, name);
        if (!first && backupKey != target.key) {
            plan.warnings.push_back("'" + owner->second + "' and '" + name +
                                    "' share the backup name '" + backup +
                                    "': after an update it holds the old version of only one");
        }
    }
    for (const TargetHistory& target : targets) {
        // The final record repeats the time of the target's last chain step, or the newest file's.
        const std::size_t timeFrom =
            target.stepSources.empty() ? newest : target.stepSources.back() + 1;
        plan.finals.push_back(
            {target.key, newest, versions[timeFrom].files.at(target.key).lastWriteTime});
    }
    return plan;
}

}  // namespace kestrane
