#include "tools/patch_plan.h"

#include <algorithm>
#include <map>
#include <set>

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

// For one target: the file in each version (null where a version lacks it), its contents, and
// the versions its steps start from.
struct TargetHistory {
    std::string key;
    std::string name;
    std::vector<const VersionFile*> files;  // per version
    std::vector<std::size_t> sameAs;        // per version
    std::vector<std::size_t> stepSources;

    bool Present(std::size_t version) const { return files[version] != nullptr; }
    bool Removed() const { return !Present(files.size() - 1); }
    // Where the chain step from version k leads: the next version that has the file, so that a
    // file briefly dropped and brought back is never removed and made again; the next version,
    // when the newest drops it.
    std::size_t ChainTarget(std::size_t k) const {
        if (Removed()) return k + 1;
        std::size_t j = k + 1;
        while (!Present(j)) ++j;
        return j;
    }
    PlannedStep Step(std::size_t from, std::size_t to) const {
        const StepKind kind = !Present(from) ? StepKind::kCreation
                              : !Present(to) ? StepKind::kRemoval
                                             : StepKind::kDelta;
        return {key, from, to, kind};
    }
    // Whether any step starts from a version the file exists in, and so keeps a backup.
    bool KeepsBackup(bool repair) const {
        if (repair && !Removed()) return true;
        return std::any_of(stepSources.begin(), stepSources.end(),
                           [this](std::size_t k) { return Present(k); });
    }
};

TargetHistory HistoryOf(const std::string& key, const std::vector<VersionTree>& versions) {
    TargetHistory history{key, {}, {}, {}, {}};
    for (const VersionTree& version : versions) {
        auto found = version.files.find(key);
        history.files.push_back(found == version.files.end() ? nullptr : &found->second);
        if (history.files.back() != nullptr) history.name = found->second.name;
    }
    for (std::size_t v = 0; v < history.files.size(); ++v) {
        std::size_t same = v;
        for (std::size_t u = 0; u < v && same == v; ++u) {
            if (history.sameAs[u] != u || history.Present(u) != history.Present(v)) continue;
            if (!history.Present(v) || SameContent(*history.files[u], *history.files[v])) same = u;
        }
        history.sameAs.push_back(same);
    }
    history.stepSources = StepSources(history.sameAs);
    return history;
}

// A name that is a file in one version and a folder in another: the updater replaces, creates and
// removes files, never a folder, so it could not bring such an installation forward. Refused by
// name, with what to rename.
void RefuseFilesThatBecomeFolders(const std::set<std::string>& keys,
                                  const std::vector<VersionTree>& versions,
                                  std::vector<std::string>& errors) {
    const auto versionWith = [&versions](const std::string& key) {
        for (const VersionTree& version : versions) {
            auto found = version.files.find(key);
            if (found != version.files.end()) return std::make_pair(&version, &found->second);
        }
        return std::make_pair(static_cast<const VersionTree*>(nullptr),
                              static_cast<const VersionFile*>(nullptr));
    };
    for (const std::string& key : keys) {
        std::string folder;
        ForEachComponent(key.c_str(), [&](std::string_view component) {
            if (!folder.empty() && keys.count(folder) > 0) {
                const auto [fileVersion, file] = versionWith(folder);
                const auto [folderVersion, inside] = versionWith(key);
                errors.push_back("'" + file->name + "' is a file in version " + fileVersion->label +
                                 " and a folder in version " + folderVersion->label +
                                 " (it holds '" + inside->name +
                                 "'): the updater cannot turn a file into a folder or a folder "
                                 "into a file; give the file or the folder another name");
                return false;
            }
            folder += (folder.empty() ? "" : "\\") + std::string(component);
            return true;
        });
    }
}

}  // namespace

PatchPlan MakePatchPlan(const std::vector<VersionTree>& versions, const PlanOptions& options,
                        std::vector<std::string>& errors) {
    PatchPlan plan;
    if (versions.size() < 2) {
        errors.push_back("at least two versions are needed, oldest first");
        return plan;
    }
    const std::size_t newest = versions.size() - 1;
    // Every file of any version is a target, in the order of their keys.
    std::set<std::string> keys;
    for (const VersionTree& version : versions) {
        for (const auto& entry : version.files) keys.insert(entry.first);
    }
    RefuseFilesThatBecomeFolders(keys, versions, errors);
    std::vector<TargetHistory> targets;
    for (const std::string& key : keys) {
        TargetHistory history = HistoryOf(key, versions);
        if (history.Removed()) {
            (options.keepRemoved ? plan.kept : plan.removed).push_back(history.name);
            if (options.keepRemoved) continue;
        }
        plan.sameAs[key] = history.sameAs;
        plan.names[key] = history.name;
        targets.push_back(std::move(history));
    }

    if (options.direct) {
        for (const TargetHistory& target : targets) {
            for (std::size_t k : target.stepSources) {
                if (target.ChainTarget(k) != newest) plan.steps.push_back(target.Step(k, newest));
            }
        }
    }
    for (const TargetHistory& target : targets) {
        for (std::size_t k : target.stepSources)
            plan.steps.push_back(target.Step(k, target.ChainTarget(k)));
    }
    if (options.repair) {
        for (const TargetHistory& target : targets) {
            if (!target.Removed())
                plan.steps.push_back({target.key, newest, newest, StepKind::kRepair});
        }
    }
    std::map<std::string, std::string> backupOwners;  // folded backup name -> the first file's name
    for (const TargetHistory& target : targets) {
        if (!target.KeepsBackup(options.repair)) continue;
        const std::string& name = target.name;
        char backup[kPathCapacity];
        const BackupName kind = BackupNameFor(name.c_str(), backup);
        if (kind == BackupName::kDoesNotFit) {
            errors.push_back("'" + name +
                             "': its backup name (the extension replaced by .old) does not fit in "
                             "255 bytes, so the updater could never update it");
            continue;
        }
        const std::string backupKey = FileNameKey(backup);
        if (target.Removed() && kind == BackupName::kTheFileItself) {
            errors.push_back("'" + name +
                             "' is not in the newest version, but its backup name is its own name: "
                             "the updater could not keep it when it removes it");
            continue;
        }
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
        if (target.Removed()) {
            plan.finals.push_back({target.key, newest, {0, 0}, true});
            continue;
        }
        // The final record repeats the time of the target's last chain step, or the newest file's.
        const std::size_t timeFrom =
            target.stepSources.empty() ? newest : target.ChainTarget(target.stepSources.back());
        plan.finals.push_back({target.key, newest, target.files[timeFrom]->lastWriteTime, false});
    }
    return plan;
}

}  // namespace kestrane
