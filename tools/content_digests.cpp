/*
 * Gives each distinct content that a patch plan needs an MD5 digest, either hashed here from the
 * file's mapping or recorded from a step's replay. The constructor picks the contents to hash,
 * leaves a shared future for each in direct_ and starts one worker thread that fulfils them in
 * groups. Direct waits on those futures, Rebuilt stores replay digests in rebuilt_ and checks them
 * against any earlier one, and Of prefers rebuilt_ over direct_. Contents are keyed by target and
 * the earliest version with the same bytes, so equal versions share one entry. The plan is held by
 * reference and must outlive the object, whose destructor waits for the worker.
 */
#include "tools/content_digests.h"

#include <algorithm>
#include <memory>
#include <set>

#include "tools/parallel_for.h"
#include "digest/md5_lanes.h"

namespace kestrane {

ContentDigests::ContentDigests(const std::vector<VersionTree>& versions, const PatchPlan& plan,
                               unsigned threads, ProgressCounter* progress)
    : plan_(plan) {
    // Which contents are digested here, in the order the steps need them.
    std::vector<Content> wanted;
    // Emplace only succeeds for a content not seen yet, so a content that several steps start from
    // is queued once; its empty future is replaced below.
    auto want = [&](const std::string& key, std::size_t version) {
        const Content content = ContentOf(key, version);
        if (direct_.emplace(content, std::shared_future<std::optional<Digest>>{}).second)
            wanted.push_back(content);
    };
    // Contents that a non-removal step produces; their digest comes from Rebuilt, so a final
    // version among them is not hashed here.
    std::set<Content> rebuilt;
    // A version that lacks the file has no content to digest; a repair step starts from none.
    for (const PlannedStep& step : plan.steps) {
        // Delta and removal steps read their starting content; other kinds have none to digest.
        if (step.kind == StepKind::kDelta || step.kind == StepKind::kRemoval)
            want(step.targetKey, step.fromVersion);
        if (step.kind != StepKind::kRemoval)
            rebuilt.insert(ContentOf(step.targetKey, step.toVersion));
    }
    for (const PlannedFinal& final : plan.finals) {
        // An absent final has no file; a present one is hashed only when no step rebuilds it.
        if (!final.absent && rebuilt.count(ContentOf(final.targetKey, final.version)) == 0)
            want(final.targetKey, final.version);
    }
    // Shared with the worker, which outlives this scope; promise i belongs to wanted[i] and
    // files[i].
    auto promises =
        std::make_shared<std::vector<std::promise<std::optional<Digest>>>>(wanted.size());
    std::vector<const FileContent*> files;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Every future exists before the worker starts, so Direct may be called as soon as the
        // constructor returns.
        direct_[wanted[i]] = (*promises)[i].get_future().share();
        const VersionFile& file = versions[wanted[i].second].files.at(wanted[i].first);
        files.push_back(file.content.get());
        // The whole size is expected up front; the worker reports it as done group by group.
        Expect(progress, file.size);
    }
    // Files in groups, each group mapped and hashed in the lanes of the processor's MD5 kernel
    // (see md5_lanes.h), the groups on every core.
    worker_ = std::thread([promises, files = std::move(files), threads, progress] {
        const unsigned width = Md5LaneWidth();
        // For example, a lane width of 4 makes groups of 8 files.
        const std::size_t group = std::size_t{width} * 2;
        // Rounds up: 19 files in groups of 8 make 3 groups, the last of 19 - 16 = 3 files.
        ParallelFor((files.size() + group - 1) / group, threads, [&](std::size_t g) {
            const std::size_t first = g * group;
            const std::size_t count = std::min(group, files.size() - first);
            std::vector<std::shared_ptr<const MappedFile>> mapped;
            std::vector<const unsigned char*> data;
            std::vector<std::size_t> sizes;
            std::vector<std::size_t> members;  // which of the group could be mapped
            for (std::size_t i = first; i < first + count; ++i) {
                auto file = files[i]->Map();
                // A file that cannot be mapped gets no digest, but its promise is still set so
                // Direct does not wait forever.
                if (file == nullptr) {
                    (*promises)[i].set_value(std::nullopt);
                    continue;
                }
                data.push_back(file->data());
                sizes.push_back(file->size());
                members.push_back(i);
                // Keeps each mapping alive until Md5OfEach has read it.
                mapped.push_back(std::move(file));
            }
            std::vector<Digest> digests(members.size());
            // digests[m] is the digest of files[members[m]].
            Md5OfEach(width, data.data(), sizes.data(), members.size(), digests.data());
            for (std::size_t m = 0; m < members.size(); ++m)
                (*promises)[members[m]].set_value(digests[m]);
            // Progress counts the whole group, mapped or not.
            for (std::size_t i = first; i < first + count; ++i) Advance(progress, files[i]->Size());
        });
    });
}

ContentDigests::~ContentDigests() {
    // Blocks until every group is hashed; destroying a still joinable std::thread would call
    // std::terminate.
    worker_.join();
}

ContentDigests::Content ContentDigests::ContentOf(const std::string& key,
                                                  std::size_t version) const {
    // sameAs maps each version of the key to the earliest version with the same content, so equal
    // versions yield the same Content; at throws for an unknown key.
    return {key, plan_.sameAs.at(key)[version]};
}

std::optional<Digest> ContentDigests::Direct(const std::string& key, std::size_t version) const {
    // Throws for a content the constructor did not queue; otherwise blocks until the worker has
    // set it.
    return direct_.at(ContentOf(key, version)).get();
}

bool ContentDigests::Rebuilt(const std::string& key, std::size_t version, const Digest& digest) {
    const Content content = ContentOf(key, version);
    // On a repeat the earlier digest stays and is compared with this one.
    const auto [known, first] = rebuilt_.emplace(content, digest);
    if (known->second != digest) return false;
    const auto direct = direct_.find(content);
    // A content also hashed directly must agree with that digest; an unmappable one, which has
    // none, never does.
    return direct == direct_.end() || direct->second.get() == digest;
}

std::optional<Digest> ContentDigests::Of(const std::string& key, std::size_t version) const {
    const auto found = rebuilt_.find(ContentOf(key, version));
    // A content neither rebuilt nor queued in the constructor makes Direct throw.
    return found != rebuilt_.end() ? found->second : Direct(key, version);
}

}  // namespace kestrane
